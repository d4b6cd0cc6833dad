"""A 50-stock portfolio against a stock index over a year of the sample market:
daily exposures, period attribution with risk, and the sensitivity regression."""

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import benchmark
from norvane.analysis.fundview import prepare_virtual_holding
from norvane.analysis.stock_factor import benchstore, loadings, riskmodel, sensitivity
from norvane.const import AssetType
from norvane.utils.framekit import shift1_by_trading_date

from helpers import data_warning

INDEX = "000901.XSHG"
CASH_SHARE, CASH_RETURN = 0.1, 0.0001


@pytest.fixture(scope="module")
def year(sample_market_file):
    store = lumeport.SqliteStore(sample_market_file)
    with lumeport.using(store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-02", "2024-12-31"), name="date")
        ids = lumeport.all_instruments("CS")["order_book_id"].tolist()[:50]
        held = shift1_by_trading_date(dates, right=False)
        index = pd.MultiIndex.from_product([held, ids, [AssetType.STOCK]],
                                           names=["date", "order_book_id", "asset_type"])
        base = np.random.default_rng(11).random(len(ids))
        base = (1 - CASH_SHARE) * base / base.sum()
        # 600020.XSHG is delisted on 2024-08-30: held after it, it earns 0.0, and the caller hears of it.
        with data_warning("no close prices for '600020.XSHG' on 81 dates from 2024-08-30 to 2024-12-31"):
            holdings = prepare_virtual_holding(pd.Series(np.tile(base, len(held)), index=index, name="weight"))
        w = holdings["weight"].droplevel("asset_type")
        r = holdings["return"].droplevel("asset_type")
        p = loadings.factor_equity_daily_attribution(w, r, dates, "v1")
        p_stock = (w * r).groupby(level="date").sum().reindex(dates, fill_value=0.0)
        b_exposure, _, _ = benchstore.get_stock_index_factor_and_rtn(INDEX, dates)
        run = {
            "dates": dates,
            "p_exposure": p["exposure"],
            "b_exposure": b_exposure,
            "p_stock": p_stock,
            "p_whole": p_stock + CASH_SHARE * CASH_RETURN,
            "b_stock": benchmark.get_index_holding_return(INDEX, dates),
            "b_whole": benchmark.get_benchmark_daily_return("index", INDEX, dates),
            "factor_returns": lumeport.get_factor_return(dates[0], dates[-1], model="v1"),
        }
        run["attribution"] = riskmodel.riskmodel_attribution(
            run["p_exposure"], b_exposure, p_stock, run["b_stock"], run["p_whole"], run["b_whole"])
        run["sensitivity"] = sensitivity.sensitivity_analysis(run["p_whole"], run["b_whole"], "v1")
    return run


def test_linked_items_add_up_to_each_sides_period_return(year):
    got = year["attribution"]
    np.testing.assert_allclose(got["portfolio_return"].sum(), (1 + year["p_whole"]).prod() - 1, rtol=1e-10)
    np.testing.assert_allclose(got["benchmark_return"].sum(), (1 + year["b_whole"]).prod() - 1, rtol=1e-10)
    np.testing.assert_allclose(got["portfolio_risk"].sum(), year["p_whole"].std(), rtol=1e-10)
    assert got["portfolio_return"]["other"] > 0          # the cash's share
    assert list(got["portfolio_return"].index) == list(year["factor_returns"].columns) + ["specific_return",
                                                                                          "other"]


def test_the_index_is_mostly_explained_by_the_factors(year):
    # Held fully in stocks at its own weights, the index's return is the factors' plus a small specific part.
    exposure = year["b_exposure"]
    assert (exposure["comovement"] == 1.0).all()
    returns = year["attribution"]["benchmark_return"]
    factor_part = returns.drop(["specific_return", "other"]).sum()
    assert abs(returns["specific_return"]) < 0.5 * abs(factor_part)
    assert abs(returns["other"]) < 1e-6
    factors = year["factor_returns"].reindex(year["dates"]).fillna(0.0)
    daily_factor = (exposure.reindex(columns=factors.columns, fill_value=0.0) * factors).sum(axis=1)
    daily_specific = year["b_stock"] - daily_factor
    assert daily_specific.std() < 0.5 * daily_factor.std()


def test_regression_over_the_year(year):
    windows = year["sensitivity"]
    assert [w["date"] for w in windows] == ["2024-06-30", "2024-09-30", "2024-12-31"]
    names = list(year["factor_returns"].columns)
    for window in windows:
        assert [r["factor"] for r in window["data"]] == names
        assert all(np.isfinite(r["portfolio"]) and np.isfinite(r["t_statistics"]) for r in window["data"])
