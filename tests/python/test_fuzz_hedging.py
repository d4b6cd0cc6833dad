"""Malformed arguments to the hedging and look-through entries (see fuzz.py)."""

import pandas as pd
import pytest

from fuzz import Entry, check
from helpers import holding_series
from lumeport.sample import stocks
from norvane.analysis.hedging import hedging, lookthru
from norvane.const import AssetType

D = pd.bdate_range("2024-01-01", periods=5, name="date")
PRICES = pd.DataFrame({"F": [100.0, 102.0, 101.0, 101.5, 102.0], "I": [99.0, 100.0, 100.5, 101.0, 102.0]},
                      index=D)


def weights():
    rows = [(d, "S1", AssetType.STOCK, 0.6) for d in D[1:4]] + [(d, "F", AssetType.FUTURES, -0.5) for d in D[1:4]]
    return holding_series(rows)


def returns():
    return holding_series([(d, "S1", AssetType.STOCK, 0.01 * i) for i, d in enumerate(D[1:4])])


def derivative_weights():
    return weights().xs(AssetType.FUTURES, level="asset_type", drop_level=False).droplevel("asset_type")


SAMPLE_DATES = pd.DatetimeIndex(["2023-12-11", "2023-12-12", "2023-12-13"], name="date")


def sample_weights():
    rows = [(d, "IF2312", AssetType.FUTURES, -0.8) for d in SAMPLE_DATES]
    rows += [(d, "000001.XSHE", AssetType.STOCK, 0.5) for d in SAMPLE_DATES]
    return holding_series(rows)


ENTRIES = [
    Entry(hedging.get_linear_derivative_gainsplit, lambda: {
        "asset_weight": derivative_weights(), "asset_prices": PRICES[["F"]], "underlying_prices": PRICES[["I"]],
        "derivative_underlying_mapping": {"F": "I"}}),
    Entry(hedging.get_daily_hedging_attribution, lambda: {
        "weights": weights(), "returns": returns(), "asset_prices": PRICES,
        "p_daily_holding_return": pd.Series([0.001, 0.002, 0.003], index=D[1:4]), "underlying_map": {"F": "I"},
        "lookthru": False}),
    Entry(lookthru.get_derivatives_underlying_index, lambda: {
        "order_book_ids": ["IF2312", "IO2403-C-3200", "000001.XSHE", stocks.INDEX_A[0]]}),
    Entry(lookthru.equity_lookthru, lambda: {
        "weights": sample_weights(), "underlying_map": {"IF2312": stocks.INDEX_A[0]}}),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_malformed_arguments(entry, sample_market):
    check(entry)
