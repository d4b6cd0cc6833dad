"""A wrong kind of argument to a model entry is refused before it is used: a
TypeError naming the argument and the kind it takes, never an AttributeError
met on the way. An index id of None is the one exception: the bond-index test
fails on it as an AttributeError, and the refusal keeps that class but names
the argument."""

import types

import pandas as pd
import pytest

from helpers import holding_series
from norvane.analysis import benchmark, classification, fundview, gainsplit
from norvane.analysis.bond_factor import attribution as bond_factor
from norvane.analysis.campisi import analysis, benchstore as campisi_store, campisi as campisi_model
from norvane.analysis.hedging import hedging, lookthru
from norvane.analysis.stock_factor import benchstore, riskmodel, sensitivity
from norvane.analysis.stock_factor import loadings as stock_loadings
from norvane.const import AssetType
from norvane.marketdata import quotebook

D = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05"], name="date")
INDEX = "000300.XSHG"
PRICES = pd.DataFrame({"F": [100.0, 101.0, 102.0], "I": [99.0, 100.0, 101.0]}, index=D)
ON_DATES = pd.Series([0.01, 0.02, 0.0], index=D)
FLAT = pd.Series([0.5, 0.5], name="weight")   # a series without the holding levels


def weights():
    return holding_series([(d, oid, kind, w) for d in D for oid, kind, w in (
        ("000001.XSHE", AssetType.STOCK, 0.5), ("IF2401", AssetType.FUTURES, -0.5))], name="weight")


def derivative_weights():
    return weights().xs(AssetType.FUTURES, level="asset_type", drop_level=False).droplevel("asset_type")


def loadings():
    return pd.DataFrame({"size": [1.0, 1.1, 1.2], "comovement": 1.0}, index=D)


def risk_call(**changed):
    args = dict(p_loadings=loadings(), b_loadings=loadings(), p_stock_holding_returns=ON_DATES,
                b_stock_holding_returns=ON_DATES, p_holding_returns=ON_DATES, b_holding_returns=ON_DATES)
    return lambda: riskmodel.riskmodel_attribution(**{**args, **changed})


def hedge_call(**changed):
    args = dict(weights=weights(), returns=weights() * 0.01, asset_prices=PRICES, p_daily_holding_return=ON_DATES,
                underlying_map={"F": "I"}, lookthru=False)
    return lambda: hedging.get_daily_hedging_attribution(**{**args, **changed})


def split_call(**changed):
    args = dict(asset_weight=derivative_weights(), asset_prices=PRICES[["F"]], underlying_prices=PRICES[["I"]],
                derivative_underlying_mapping={"F": "I"})
    return lambda: hedging.get_linear_derivative_gainsplit(**{**args, **changed})


def tree_entry(**changed):
    w = weights()
    args = dict(shift_daily_weights=w, daily_returns=w * 0.01, b_type="index", b_detail=INDEX,
                p_daily_returns=ON_DATES, b_daily_returns=ON_DATES, concerned_dates=D)
    return lambda: gainsplit.gainsplit_by_category_of_assets(**{**args, **changed})


def one_day_call(**changed):
    """The one-day terms on frames of no rows, but for what `changed` gives."""
    names = ["bond_information", "current_gov_curve", "current_valuations", "current_gov_spot_curve",
             "previous_exposures", "previous_valuations", "previous_gov_curve", "previous_gov_spot_curve",
             "previous_cash_flows", "principal_payment", "previous_curve_data"]
    args = {**{n: pd.DataFrame() for n in names}, "previous_cash_flows": {}}
    return lambda: bond_factor.calc_one_day_attribution_terms(**{**args, **changed})


def daily_loop_call(**changed):
    args = dict(basic_infos=pd.DataFrame(), chinabond_valuations=pd.DataFrame(), gov_curves=pd.DataFrame(),
                gov_spot_curves=pd.DataFrame(), exposures=pd.DataFrame(), cash_flow_builder=None, trading_dates=D,
                principal_payments=pd.Series(dtype=float), curve_data=pd.DataFrame())
    return lambda: bond_factor.calc_daily_attribution_terms(**{**args, **changed})


BOND = pd.Series({"coupon_method": "fixed_rate", "coupon_rate": 0.04, "coupon_frequency": 2.0})
SUMMARY = pd.DataFrame(0.0, index=["total"], columns=["portfolio", "benchmark", "active"])


@pytest.mark.parametrize("call, argument, kind", [
    # hedging and look-through
    pytest.param(split_call(asset_prices=1.5), "asset_prices", "DataFrame", id="split: prices a number"),
    pytest.param(split_call(underlying_prices=None), "underlying_prices", "DataFrame", id="split: no underlying prices"),
    pytest.param(split_call(derivative_underlying_mapping=["F", "I"]), "derivative_underlying_mapping", "mapping",
                 id="split: the map a list"),
    pytest.param(hedge_call(asset_prices=PRICES["F"]), "asset_prices", "DataFrame", id="hedge: prices a series"),
    pytest.param(hedge_call(underlying_map=pd.NaT), "underlying_map", "mapping", id="hedge: the map a NaT"),
    pytest.param(hedge_call(weights=FLAT), "weights", "levels", id="hedge: weights without levels"),
    pytest.param(hedge_call(returns=FLAT), "returns", "levels", id="hedge: returns without levels"),
    pytest.param(lambda: lookthru.equity_lookthru(weights(), "IF2401"), "underlying_map", "mapping",
                 id="look-through: the map a text"),
    pytest.param(lambda: lookthru.equity_lookthru(FLAT, {}), "weights", "levels", id="look-through: flat weights"),
    # stock factor
    pytest.param(risk_call(b_loadings=[1.0]), "b_loadings", "DataFrame", id="risk: loadings a list"),
    pytest.param(risk_call(p_stock_holding_returns=None), "p_stock_holding_returns", "Series",
                 id="risk: no stock returns"),
    pytest.param(risk_call(b_holding_returns=0.01), "b_holding_returns", "Series", id="risk: returns a number"),
    pytest.param(risk_call(portfolio_linking="x"), "portfolio_linking", "Series", id="risk: linking a text"),
    pytest.param(lambda: sensitivity.sensitivity_analysis(ON_DATES.to_frame(), ON_DATES, "v1"), "p_daily_returns",
                 "Series", id="sensitivity: a frame of returns"),
    pytest.param(lambda: stock_loadings._safe_multiply([0.5], loadings(), D), "weights", "Series",
                 id="exposures on dates: weights a list"),
    pytest.param(lambda: stock_loadings._safe_multiply(ON_DATES, None, D), "loadings", "DataFrame",
                 id="exposures on dates: no loadings"),
    # the portfolio side and the category tree
    pytest.param(lambda: fundview.Fundview(weights(), {"type": "cash", "detail": 0.0}, daily_returns=[0.01]),
                 "daily_returns", "Series", id="fundview: returns a list"),
    pytest.param(lambda: fundview.Fundview("weights", {"type": "cash", "detail": 0.0}), "daily_weights", "Series",
                 id="fundview: weights a text"),
    pytest.param(lambda: fundview.prepare_virtual_holding(weights(), 0.01), "special_assets_return", "Series",
                 id="virtual holdings: special returns a number"),
    pytest.param(lambda: analysis.bond_campisi_analysis(weights(), None, {"type": "cash", "detail": 0.0},
                                                        special_assets_return=0.01),
                 "special_assets_return", "Series", id="campisi: special returns a number"),
    pytest.param(tree_entry(b_type="mixed_index", b_detail=0.5), "b_detail", "mapping", id="tree: mixed detail a number"),
    pytest.param(lambda: classification.classify_by_asset_type(weights(), 1.5, D), "daily_returns", "Series",
                 id="grouping: returns a number"),
    pytest.param(lambda: classification.classify_by_industry(FLAT, FLAT, D, "sws"), "indv_day_weights", "levels",
                 id="stock industries: flat weights"),
    pytest.param(lambda: analysis.to_list_impl(SUMMARY, ["total"], "total"), "sub_level", "mapping",
                 id="report tree: a level as a list"),
    pytest.param(lambda: classification._compute(0.5, weights(), AssetType.STOCK), "holding_weights", "Series",
                 id="one asset type: weights a number"),
    pytest.param(lambda: classification._class_by_asset_type(weights(), None, [AssetType.STOCK], str), "daily_returns",
                 "Series", id="asset types: no returns"),
    pytest.param(lambda: classification._class_by_asset_type(weights(), weights(), [AssetType.STOCK, 7], str),
                 "assets", "expected str", id="asset types: one that is no text"),
    pytest.param(lambda: quotebook._get_price(["000001.XSHE"], D, ["close"]), "field", "expected str",
                 id="prices: a field that is no text"),
    pytest.param(lambda: classification._try_fill_cash(weights(), "r", pd.DataFrame(), pd.DataFrame()),
                 "indv_day_returns", "Series", id="cash column: returns a text"),
    pytest.param(lambda: fundview._compute_by_asset_type([0.5], AssetType.STOCK, len), "indv_day_holdings", "Series",
                 id="virtual holdings by type: a list"),
    pytest.param(lambda: analysis._bond_campisi_analysis(weights()), "pp", "Fundview", id="campisi body: no Fundview"),
    pytest.param(lambda: campisi_model.daily_campisi_attribution(None, pd.DataFrame(), ON_DATES, pd.DataFrame()),
                 "portfolio_holding_return", "Series", id="campisi terms: no holding return"),
    # bond factor: the cash flows and the daily terms
    pytest.param(lambda: bond_factor.CashFlowBuilder(["B1.IB"], None, pd.DataFrame(), D), "basic_infos",
                 "DataFrame", id="cash-flow builder: no basic information"),
    pytest.param(lambda: bond_factor.CashFlowBuilder(["B1.IB"], pd.DataFrame(), [], D), "chinabond_valuation",
                 "DataFrame", id="cash-flow builder: valuations a list"),
    pytest.param(lambda: bond_factor.find_future_exec_date("options", D[0]), "option_info", "DataFrame",
                 id="exercise dates: options a text"),
    pytest.param(lambda: bond_factor.get_coupon_rates(BOND, list(D), 0.05), "coupon_rate_adjustment", "DataFrame",
                 id="coupon rates: the changes a number"),
    pytest.param(lambda: bond_factor.calc_cash_flow(BOND, pd.NaT, None), "bond_prepayment", "DataFrame",
                 id="cash flow: repayments a NaT"),
    pytest.param(lambda: bond_factor.calc_cash_flow(BOND, None, object()), "coupon_rate_adjustment", "DataFrame",
                 id="cash flow: rate changes an object"),
    pytest.param(lambda: bond_factor.collect_data(["B1.IB"], D[0], D[-1], [1.0]), "chinabond_valuations",
                 "DataFrame", id="daily data: valuations a list"),
    pytest.param(lambda: bond_factor.calc_daily_holding_returns(None), "chinabond_valuations", "DataFrame",
                 id="holding returns: no valuations"),
    pytest.param(lambda: bond_factor.get_classification_exposure(object()), "china_valuations", "DataFrame",
                 id="classification exposure: an object"),
    pytest.param(lambda: bond_factor.ytm_price(None, 0.03, 2.0), "cash_flow", "Series", id="yield price: no cash flow"),
    pytest.param(one_day_call(bond_information=1.5), "bond_information", "DataFrame",
                 id="one-day terms: bond information a number"),
    pytest.param(one_day_call(previous_curve_data=pd.NaT), "previous_curve_data", "DataFrame",
                 id="one-day terms: issuer curves a NaT"),
    pytest.param(one_day_call(previous_cash_flows=None), "previous_cash_flows", "mapping",
                 id="one-day terms: no cash flows"),
    pytest.param(daily_loop_call(gov_spot_curves=pd.Series(dtype=float)), "gov_spot_curves", "DataFrame",
                 id="daily terms: spot curves a series"),
    pytest.param(daily_loop_call(exposures="x"), "exposures", "DataFrame", id="daily terms: exposures a text"),
    pytest.param(daily_loop_call(), "cash_flow_builder", "CashFlowBuilder", id="daily terms: no builder"),
    # benchmarks and the stores
    pytest.param(lambda: benchmark.get_benchmark_daily_holding_return("mixed_index", INDEX, D), "benchmark_detail",
                 "mapping", id="mixed benchmark: an id"),
    pytest.param(lambda: benchmark.get_benchmark_weights("mixed_index", [INDEX], D), "benchmark_detail", "mapping",
                 id="mixed benchmark weights: a list"),
    pytest.param(lambda: campisi_store.get_index_attribution_terms("index", None, D), "order_book_id", "str",
                 id="campisi index terms: no id"),
    pytest.param(lambda: bond_factor._find_cache_missed_period(None, "ZVB001.INDX", D[0], D[-1]), "collection",
                 "MongoDB collection", id="bond-index store: no collection"),
    pytest.param(lambda: bond_factor.save_bond_index_attributions({}, "ZVB001.INDX", None, None, None), "collection",
                 "MongoDB collection", id="bond-index store: a dict to write to"),
])
def test_another_kind_is_refused_by_name(sample_market, call, argument, kind):
    with pytest.raises(TypeError) as raised:
        call()
    assert f"Argument '{argument}'" in str(raised.value) and kind in str(raised.value)


@pytest.mark.parametrize("call, argument", [
    pytest.param(lambda: benchmark.get_index_holding_return(None, D), "order_book_id", id="index holding return"),
    pytest.param(lambda: benchmark.get_benchmark_daily_return("index", None, D), "benchmark_detail",
                 id="index benchmark return"),
    pytest.param(lambda: benchmark.get_benchmark_daily_return("mixed_index", {None: 1.0}, D), "benchmark_detail",
                 id="mixed benchmark component"),
    pytest.param(lambda: gainsplit.get_benchmark_category_weight_and_rtn("index", None, D), "benchmark_detail",
                 id="benchmark categories"),
    pytest.param(tree_entry(b_detail=None), "b_detail", id="category tree"),
    pytest.param(lambda: benchstore._get_stock_index_factor_and_rtn_impl(None, D, "v1"), "order_book_id",
                 id="stock index factors"),
])
def test_an_index_id_of_none_keeps_its_class_and_is_named(sample_market, call, argument):
    with pytest.raises(AttributeError) as raised:
        call()
    assert f"Argument '{argument}'" in str(raised.value) and "NoneType" in str(raised.value)


def test_a_read_only_mapping_serves_as_the_map(sample_market):
    as_dict = split_call()()
    as_proxy = split_call(derivative_underlying_mapping=types.MappingProxyType({"F": "I"}))()
    assert all(a.equals(b) for a, b in zip(as_dict, as_proxy))
