"""One call of a hedging or look-through entry asks the market-data client once
per datum: the derivatives that follow one index ask for its record once. On
the balanced fund of the sample market over February 2024, as the demo calls
them."""

import pytest

from norvane.analysis.hedging.lookthru import get_derivatives_underlying_index

from requests_count import asked_twice, watch_client
from test_hedging import attribution, fund, looked_through, split  # noqa: F401 (fund: the fixture)

CALLS = {
    "get_daily_hedging_attribution": lambda *f: attribution(f),
    "get_linear_derivative_gainsplit": lambda *f: split(f),
    "equity_lookthru": lambda *f: looked_through(f),
    "get_derivatives_underlying_index": lambda *f: get_derivatives_underlying_index(f[0].futures + f[0].futures),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS)
def test_one_call_asks_each_datum_once(fund, monkeypatch, call):  # noqa: F811
    asked = watch_client(monkeypatch)
    call(*fund)
    assert asked_twice(asked) == []
