"""The examples of the README's "Using it" section run on the sample market."""

import re
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

README = Path(__file__).resolve().parents[2] / "README.md"


def using_it_blocks():
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Using it\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```python\n(.*?)^```", section, flags=re.S | re.M)


def test_the_examples_run_in_order_in_one_namespace(whole_sample_market):
    blocks = using_it_blocks()
    assert len(blocks) >= 10          # the ids, the fund, and one per analysis
    namespace = {}
    for number, block in enumerate(blocks, 1):
        exec(compile(block, f"README.md, Using it, python block {number}", "exec"), namespace)
    # What the examples promise to leave behind.
    assert namespace["total"]["factor"] == "总收益"
    assert list(namespace["p_daily"].index) == list(namespace["dates"])
    assert {"allocation", "selection"} <= set(namespace["brinson"])
    assert [n["factor"] for n in namespace["campisi"]["children"]][-1] == "other"
    assert list(namespace["terms"].columns) == ["holding_return", "premium_return", "underlying_return"]
    assert {"IF2403", "510901.XSHG"} <= set(namespace["hedge"].columns)   # the ETF mapped by hand


def example_block(words):
    """The one python block of "Using it" that holds ``words``."""
    found = [b for b in using_it_blocks() if words in b]
    assert len(found) == 1
    return found[0]


# The stock-factor lines take the analysis dates wherever the holdings reach:
# a year's holdings with a month's daily returns give the month's holdings'
# answer, without a word.
def test_the_stock_factor_lines_take_a_month_of_a_years_holdings(whole_sample_market):
    import lumeport
    from norvane.analysis import benchmark
    from norvane.analysis.fundview import Fundview
    from norvane.utils.framekit import shift1_by_trading_date

    block = example_block("factor_equity_daily_attribution")
    month = pd.DatetimeIndex(lumeport.get_trading_dates("2024-02-01", "2024-02-29"), name="date")
    held = {("600092.XSHG", "stock"): 0.3, ("688066.XSHG", "stock"): 0.3, ("170018.IB", "bond"): 0.4}
    index = {"type": "index", "detail": "000901.XSHG"}

    month_closes = shift1_by_trading_date(month, right=False)
    year_closes = pd.DatetimeIndex(lumeport.get_trading_dates("2023-02-01", month_closes[-1]))

    def weights(closes):
        return pd.Series([w for _ in closes for w in held.values()], name="weight", index=pd.MultiIndex.from_tuples(
            [(d, i, t) for d in closes for i, t in held], names=["date", "order_book_id", "asset_type"])).sort_index()

    def stock_factors(fv):
        stocks = fv.shifted_asset_weight.xs("stock", level="asset_type", drop_level=False)
        namespace = {"stocks": stocks, "returns": fv.asset_holding_return, "dates": month,
                     "p_daily": fv.portfolio_daily_return, "benchmark": benchmark}
        exec(compile(block, "README.md, the stock-factor block", "exec"), namespace)
        return namespace["factors"]

    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        month_fv = Fundview(weights(month_closes), index)
        year_fv = Fundview(weights(year_closes), index, month_fv.portfolio_daily_return)
        assert year_fv.shifted_asset_weight.index.get_level_values("date")[0] < month[0]
        from_month, from_year = stock_factors(month_fv), stock_factors(year_fv)
    assert list(from_month) == list(from_year)
    for key in from_month:
        pd.testing.assert_series_equal(from_year[key], from_month[key], rtol=1e-12)
    assert abs(from_year["portfolio_return"].sum() - ((1 + month_fv.portfolio_daily_return).prod() - 1)) < 1e-12
