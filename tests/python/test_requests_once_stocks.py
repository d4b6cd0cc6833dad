"""One call of each stock analysis asks the market-data client once per datum,
whatever the entries it calls inside: on a balanced fund of the sample market."""
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import lumeport

from norvane.analysis import classification
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.analysis.stock_factor import benchstore, loadings, riskmodel, sensitivity
from norvane.const import AssetType, BrinsonStandard
from requests_count import asked_twice, watch_client

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402
import fund_analyses  # noqa: E402


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    view = bf.build_fund("2023-07-03", "2023-07-14").view()
    weights, returns = fund_analyses.stock_part(view)
    stocks = weights.droplevel("asset_type"), returns.droplevel("asset_type")
    industries = classification.classify_by_industry(weights, view.asset_holding_return, view.dates,
                                                     BrinsonStandard.SHENWAN)
    index = fund_analyses.index_holdings(view.dates)
    b_industries = classification.classify_by_industry(index["weight"], index["return"], view.dates,
                                                       BrinsonStandard.SHENWAN)
    exposure = loadings.factor_equity_daily_attribution(*stocks, view.dates, bf.MODEL)["exposure"]
    regressed = over_a_regression(view.portfolio_daily_return), over_a_regression(view.benchmark_daily_return)
    return view, stocks, industries, b_industries, exposure, regressed


def over_a_regression(returns, n=30):
    """The fund's returns, repeated over n trading days: a regression needs more dates than regressors."""
    dates = pd.DatetimeIndex(lumeport.get_trading_dates(returns.index[0], returns.index[0] + pd.Timedelta(days=60)))
    return pd.Series(np.resize(returns.to_numpy(), n), index=dates[:n])


def riskmodel_call(view, stocks, exposure):
    p_stock = (stocks[0] * stocks[1]).groupby(level="date").sum()
    return riskmodel.riskmodel_attribution(exposure, exposure, p_stock, view.benchmark_daily_return,
                                           view.portfolio_daily_return, view.benchmark_daily_return,
                                           model=bf.MODEL)


CALLS = {
    "brinson_attribution": lambda v, s, i, b, e, r: brinson_attribution(i[0], i[1], b[0], b[1]),
    "factor_equity_daily_attribution": lambda v, s, i, b, e, r: loadings.factor_equity_daily_attribution(
        *s, v.dates, bf.MODEL),
    "riskmodel_attribution": lambda v, s, i, b, e, r: riskmodel_call(v, s, e),
    "sensitivity_analysis": lambda v, s, i, b, e, r: sensitivity.sensitivity_analysis(*r, bf.MODEL),
    "stock index factors": lambda v, s, i, b, e, r: benchstore._get_stock_index_factor_and_rtn_impl(
        bf.STOCK_INDEX, v.dates, bf.MODEL),
    # Through the store's wrapper, the database unset: what the index's reading asked is not asked again.
    "get_stock_index_factor_and_rtn": lambda v, s, i, b, e, r: benchstore.get_stock_index_factor_and_rtn(
        bf.STOCK_INDEX, v.dates),
}


@pytest.mark.parametrize("entry", CALLS)
def test_one_call_asks_each_datum_once(fund, monkeypatch, entry):
    asked = watch_client(monkeypatch)
    CALLS[entry](*fund)
    assert asked_twice(asked) == []
