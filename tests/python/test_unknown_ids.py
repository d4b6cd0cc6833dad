"""An index id of which the client has no data is most often one it does not
know: the refusal says so, naming the id it nearly matches."""
import pandas as pd
import pytest

from norvane.analysis import benchmark
from norvane.exceptions import MissingData

DATES = pd.bdate_range("2024-01-02", "2024-01-10")


@pytest.mark.parametrize("index_id, note", [
    ("000901.SH", "'000901.SH' is no id the client knows (did you mean '000901.XSHG'? it differs in suffix)"),
    ("000901.xshg", "'000901.xshg' is no id the client knows (did you mean '000901.XSHG'? it differs in "
                    "letter case)"),
    ("000901.XSHG ", "'000901.XSHG ' is no id the client knows (did you mean '000901.XSHG'? it differs in "
                     "surrounding spaces)"),
    ("ZZZ999.XSHG", "'ZZZ999.XSHG' is no id the client knows"),
])
def test_an_unknown_index_is_named_with_its_near_miss(sample_market, index_id, note):
    with pytest.raises(MissingData) as raised:
        benchmark.get_benchmark_daily_return("index", index_id, DATES)
    assert raised.value.__notes__ == [note]


def test_a_known_index_earns_its_returns(sample_market):
    returns = benchmark.get_benchmark_daily_return("index", "000901.XSHG", DATES)
    assert returns.notna().all() and len(returns) == len(DATES)
