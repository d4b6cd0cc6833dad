"""Malformed arguments to the category decomposition, Brinson and convertible
entries (see fuzz.py), on the sample market where they ask the client."""

import pandas as pd
import pytest

from fuzz import Entry, check
from helpers import holding_series
from lumeport.sample import stocks
from norvane.analysis import gainsplit
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.const import AssetType

D = pd.DatetimeIndex(["2024-01-02", "2024-01-03", "2024-01-04"], name="date")
INDEX = stocks.INDEX_A[0]


def categories(*rows, columns=("A", "B")):
    return pd.DataFrame(list(rows), index=D[:len(rows)], columns=list(columns), dtype=float)


def on_dates(*values):
    return pd.Series(list(values), index=D[:len(values)])


def portfolio():
    weights = holding_series([(d, "000001.XSHE", AssetType.STOCK, 0.5) for d in D] +
                             [(d, "CNY", AssetType.CASH, 0.5) for d in D])
    return weights, weights * 0.01


ENTRIES = [
    Entry(gainsplit.get_benchmark_category_weight_and_rtn, lambda: {
        "benchmark_type": "index", "benchmark_detail": INDEX, "dates": D.copy()}),
    Entry(gainsplit.gainsplit_by_category_of_assets, lambda: {
        "shift_daily_weights": portfolio()[0], "daily_returns": portfolio()[1], "b_type": "index",
        "b_detail": INDEX, "p_daily_returns": on_dates(0.006, 0.011, 0.016),
        "b_daily_returns": on_dates(0.01, 0.02, 0.03), "concerned_dates": D.copy(),
        "leverage_ratio": on_dates(1.0, 1.1, 1.2)}),
    Entry(gainsplit._returns_decomposition_by_categories_of_assets, lambda: {
        "p_category_weights": categories([0.6, 0.4], [0.5, 0.5]),
        "p_category_returns": categories([0.02, 0.01], [0.01, 0.0]),
        "b_category_weights": categories([0.5, 0.5], [0.5, 0.5]),
        "b_category_returns": categories([0.01, 0.02], [0.0, 0.01]),
        "p_daily_returns": on_dates(0.016, 0.005), "b_daily_returns": on_dates(0.015, 0.005),
        "leverage_ratio": on_dates(1.0, 1.2)}),
    Entry(brinson_attribution, lambda: {
        "p_industry_weight": categories([0.4, 0.6], [0.5, 0.5], columns=("I2", "I1")),
        "p_industry_returns": categories([0.03, 0.01], [-0.01, 0.02], columns=("I2", "I1")),
        "b_industry_weight": categories([0.3, 0.7], [0.3, 0.7], columns=("I3", "I2")),
        "b_industry_returns": categories([-0.01, 0.02], [0.0, 0.01], columns=("I3", "I2")),
        "portfolio_linking": on_dates(1.0, 1.1), "benchmark_linking": on_dates(0.9, 1.0)}),
    Entry(calc_convertible_attribution_terms, lambda: {
        "previous_convertible_list": ["113901.XSHG", "113902.XSHG", "123901.XSHE"],
        "date": pd.Timestamp("2024-01-03")}),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_malformed_arguments(entry, sample_market):
    check(entry)
