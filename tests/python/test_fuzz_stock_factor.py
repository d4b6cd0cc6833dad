"""Malformed arguments to the stock factor entries (see fuzz.py), on a few
stocks of the sample market over two weeks."""

import functools

import pandas as pd
import pytest

import lumeport
from fuzz import Entry, check
from lumeport.sample import stocks
from norvane.analysis import benchmark
from norvane.analysis.fundview import prepare_virtual_holding
from norvane.analysis.stock_factor import benchstore, loadings, riskmodel, sensitivity
from norvane.const import AssetType
from norvane.utils.framekit import shift1_by_trading_date

INDEX = stocks.INDEX_A[0]


@functools.cache
def run():
    """A five-stock portfolio's weights, returns and exposures (asked of the store in force)."""
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-02", "2024-01-12"), name="date")
    ids = lumeport.all_instruments("CS")["order_book_id"].tolist()[:5]
    held = shift1_by_trading_date(dates, right=False)
    index = pd.MultiIndex.from_product([held, ids, [AssetType.STOCK]], names=["date", "order_book_id", "asset_type"])
    holdings = prepare_virtual_holding(pd.Series(0.18, index=index, name="weight"))
    w = holdings["weight"].droplevel("asset_type")
    r = holdings["return"].droplevel("asset_type")
    p = loadings.factor_equity_daily_attribution(w, r, dates, "v1")
    b_exposure, _, _ = benchstore._get_stock_index_factor_and_rtn_impl(INDEX, dates, "v1")
    # A regression needs more dates than regressors.
    regression_dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-02", "2024-02-29"), name="date")
    b_long = benchmark.get_index_holding_return(INDEX, regression_dates)
    return {"dates": dates, "w": w, "r": r, "p_exposure": p["exposure"], "b_exposure": b_exposure,
            "p_stock": (w * r).groupby(level="date").sum().reindex(dates, fill_value=0.0),
            "b_stock": benchmark.get_index_holding_return(INDEX, dates),
            "loadings": lumeport.get_loadings(ids, dates[0], dates[-1], model="v1"),
            "p_long": b_long * 0.8 + 0.0001, "b_long": b_long}


def fresh(**names):
    """A builder of valid arguments: each a copy of the run's value of that name."""
    def build():
        return {arg: (value(run()) if callable(value) else value) for arg, value in names.items()}
    return build


def copy_of(key):
    return lambda values: values[key].copy()


ENTRIES = [
    Entry(loadings.factor_equity_daily_attribution, fresh(
        stock_weights=copy_of("w"), stock_returns=copy_of("r"), dates=copy_of("dates"), model="v1")),
    Entry(loadings._safe_multiply, fresh(weights=copy_of("w"), loadings=copy_of("loadings"), dates=copy_of("dates"))),
    Entry(riskmodel.riskmodel_attribution, fresh(
        p_loadings=copy_of("p_exposure"), b_loadings=copy_of("b_exposure"), p_stock_holding_returns=copy_of("p_stock"),
        b_stock_holding_returns=copy_of("b_stock"), p_holding_returns=copy_of("p_stock"),
        b_holding_returns=copy_of("b_stock"), portfolio_linking=None, benchmark_linking=None)),
    Entry(sensitivity.get_factor_return, fresh(start_date="2024-01-02", end_date="2024-01-12", model="v1")),
    Entry(sensitivity.sensitivity_analysis, fresh(
        p_daily_returns=copy_of("p_long"), b_daily_returns=copy_of("b_long"), model="v1")),
    Entry(benchstore._get_stock_index_factor_and_rtn_impl, fresh(
        order_book_id=INDEX, dates=copy_of("dates"), model="v1")),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_malformed_arguments(entry, sample_market):
    check(entry)
