"""Malformed arguments to the Campisi model, the Campisi analysis and the bond
index terms (see fuzz.py), on the sample market where they ask the client."""

import copy
import functools

import pandas as pd
import pytest

import lumeport
from fuzz import Entry, check
from helpers import holding_series
from norvane.analysis.campisi import analysis, benchstore, campisi
from norvane.const import AssetType

BONDS = ["200006.IB", "1980321.IB"]
START, END = pd.Timestamp("2023-06-01"), pd.Timestamp("2023-06-09")
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
BUCKETS = ["implied_rate_modified_duration", "implied_rate_weight", "implied_rate_spread_return",
           "sector_modified_duration", "sector_weight", "sector_spread_return"]


def holding_dates():
    return pd.DatetimeIndex(lumeport.bond.get_trading_dates(START, END))


def portfolio_weight():
    days = holding_dates()
    return pd.DataFrame({BONDS[0]: 0.6, BONDS[1]: 0.4}, index=days)


@functools.lru_cache(maxsize=None)
def _prepared():
    return campisi.chinafixedinfo_preprocessing(list(BONDS), START, END)


def prepared():
    return tuple(f.copy() for f in _prepared())


def raw_valuations():
    """A valuation frame as the preparation hands it to the fill."""
    cf = prepared()[0].rename_axis(["order_book_id", "date"])
    return cf


@functools.lru_cache(maxsize=None)
def _side():
    terms, buckets = campisi.calc_portfolio_attribution_terms(portfolio_weight())
    return terms, buckets, pd.Series(0.0001, index=terms.index)


def side():
    return copy.deepcopy(_side())


def analysis_weights():
    days = pd.DatetimeIndex(lumeport.get_trading_dates(START, END))
    rows = [(d, b, AssetType.BOND, w) for d in days for b, w in zip(BONDS, (0.5, 0.4))]
    rows += [(d, "CNY", AssetType.CASH, 0.1) for d in days]
    return holding_series(rows, name="weight", sort=True)


def summary():
    rows = TERMS + ["total", "residual", "allocation_return", "selection_return"]
    return pd.DataFrame(0.001, index=rows, columns=["portfolio", "benchmark", "active"])


ENTRIES = [
    Entry(campisi.downgrade_fillna, lambda: {
        "chinafixedinfo": raw_valuations(),
        "data_list": ["ytm", "modified_duration", "accrued_interest_change", "period_of_repayment"]}),
    Entry(campisi.get_yield_curve_data, lambda: {
        "chinafixedinfo": raw_valuations(), "trading_dates": list(holding_dates())}),
    Entry(campisi.chinafixedinfo_preprocessing, lambda: {"bond_list": list(BONDS), "start_date": START,
                                                        "end_date": END}),
    Entry(campisi.calc_attribution_terms, lambda: dict(zip(
        ["chinafixedinfo", "yield_curve_df", "interest_rate_change_df"], prepared()))),
    Entry(campisi.get_bonds_sector, lambda: {"order_book_ids": list(BONDS)}),
    Entry(campisi.calc_portfolio_attribution_terms, lambda: {"portfolio_weight": portfolio_weight()}),
    Entry(campisi.daily_campisi_attribution, lambda: {
        "portfolio_holding_return": side()[2], "portfolio_attribution_terms": side()[0],
        "benchmark_holding_return": side()[2], "benchmark_attribution_terms": side()[0]}),
    Entry(campisi.multiperiod_campisi_attribution, lambda: {
        "portfolio_holding_return": side()[2], "benchmark_holding_return": side()[2] * 0,
        "attribution_terms_dict": {"portfolio": side()[0], "benchmark": side()[0]},
        "portfolio_tiltpick_dict": side()[1], "benchmark_tiltpick_dict": side()[1]}),
    Entry(benchstore.get_index_attribution_terms, lambda: {
        "benchmark_type": "index", "order_book_id": BONDS[0],
        "dates": pd.DatetimeIndex(lumeport.get_trading_dates(START, END))}),
    Entry(analysis.get_empty_attribution_terms, lambda: {"dates": holding_dates()}),
    Entry(analysis.to_list_impl, lambda: {
        "attr_result": summary(), "sub_level": {"total": {"income_return": None}}, "name": None}),
    Entry(analysis.bond_campisi_analysis, lambda: {
        "daily_weights": analysis_weights(), "daily_returns": None,
        "benchmark_info": {"type": "index", "detail": "ZVB001.INDX"}, "leverage_ratio": None,
        "special_assets_return": None, "analysis_id": None}),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_malformed_arguments(entry, sample_market):
    _prepared.cache_clear()
    _side.cache_clear()
    check(entry)
