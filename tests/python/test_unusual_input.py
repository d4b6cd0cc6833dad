"""Unusual input on the sample market, one table per model family: valid but
unusual input gets the right answer (dates given as text, a fund quoted on
its own scale), wrong input is refused naming the argument, and what is not
found keeps its zeros but is named once through the package logger."""

import logging

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import benchmark, classification, fundview, gainsplit
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution, get_linear_derivative_gainsplit
from norvane.analysis.hedging.lookthru import equity_lookthru, get_derivatives_underlying_index
from norvane.analysis.linking import linking_coef
from norvane.const import AssetType, BrinsonStandard
from norvane.exceptions import AnalysisError, DataWarning, InvalidInput
from norvane.marketdata import gainfeed, secmaster, sectorbook

TEXTS = ["2024-03-01", "2024-03-04", "2024-03-05", "2024-03-06"]
DATES = pd.DatetimeIndex(TEXTS)
LEVELS = ["date", "order_book_id", "asset_type"]
INDEX, BOND_INDEX, ETF, FUTURE = "000901.XSHG", "ZVB001.INDX", "510901.XSHG", "IF2403"
S1, S2, BOND = "000001.XSHE", "000002.XSHE", "170018.IB"


@pytest.fixture
def sample(sample_store):
    with lumeport.using(sample_store):
        yield sample_store


@pytest.fixture
def warnings(caplog):
    """The package logger's warnings of the test, as texts."""
    caplog.set_level(logging.WARNING, logger="norvane")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "norvane" and r.levelno == logging.WARNING]


def holdings(rows, dates=DATES):
    """A HoldingSeries of (id, asset type, value) rows on every date."""
    index = pd.MultiIndex.from_tuples([(d, i, k) for d in dates for i, k, _ in rows], names=LEVELS)
    return pd.Series([v for _ in dates for _, _, v in rows], index=index, dtype=float)


def book(kinds=(AssetType.STOCK, AssetType.STOCK)):
    """Two stocks, cash and a bond, with their weights and returns."""
    w = holdings([(S1, kinds[0], 0.3), (S2, kinds[1], 0.3), ("CNY", AssetType.CASH, 0.1), (BOND, AssetType.BOND, 0.3)])
    r = pd.Series(np.linspace(-0.01, 0.02, len(w)), index=w.index)
    return w, r


def same(a, b):
    """Results of two calls equal in values, labels and dtypes."""
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, list):
        return repr(a) == repr(b)
    return a.equals(b) and a.index.equals(b.index) and a.index.dtype == b.index.dtype


# --- dates given as text ------------------------------------------------------

def tree(dates):
    w, r = book()
    p = (w * r).groupby(level="date").sum()
    return gainsplit.gainsplit_by_category_of_assets(w, r, "index", INDEX, p, p / 2, dates)


@pytest.mark.parametrize("call", [
    pytest.param(lambda d: benchmark.get_index_holding_return(INDEX, d), id="index holding return"),
    pytest.param(lambda d: benchmark._get_index_returns(INDEX, d), id="index returns"),
    pytest.param(lambda d: benchmark._get_index_returns(BOND_INDEX, d), id="bond index returns"),
    pytest.param(lambda d: benchmark.get_yield_daily_returns("SHIBOR3M", d), id="offered rate"),
    pytest.param(lambda d: benchmark.get_benchmark_daily_return("cash", 0.0001, d), id="cash"),
    pytest.param(lambda d: benchmark.get_benchmark_daily_return("mixed_index", {INDEX: 0.5, BOND_INDEX: 0.5}, d),
                 id="mixed return"),
    pytest.param(lambda d: benchmark.get_benchmark_daily_holding_return("mixed_index", {INDEX: 0.5, BOND_INDEX: 0.5},
                                                                        d), id="mixed holding return"),
    pytest.param(lambda d: benchmark.get_benchmark_weights("index", INDEX, d), id="benchmark weights"),
    pytest.param(lambda d: gainsplit.get_benchmark_category_weight_and_rtn("mixed_index", {INDEX: 0.5, BOND_INDEX: 0.5},
                                                                          d), id="benchmark categories"),
    pytest.param(lambda d: classification.classify_by_asset_type(*book(), d), id="by asset type"),
    pytest.param(lambda d: classification.classify_by_transaction_type(*book(), d), id="by transaction type"),
    pytest.param(lambda d: classification.classify_by_industry(*book(), d, BrinsonStandard.SHENWAN), id="by industry"),
    pytest.param(lambda d: classification.classify_by_industry(*book(), d, BrinsonStandard.ASSET_CLASS),
                 id="by asset class"),
    pytest.param(lambda d: classification.classify_by_industry(*book(), d, BrinsonStandard.BOND_SECTOR1),
                 id="by bond sector"),
    pytest.param(tree, id="category tree"),
])
def test_dates_given_as_text_answer_as_dates_do(sample, call):
    assert same(call(TEXTS), call(DATES))


def test_an_index_holding_return_on_text_dates_is_the_index_s_return(sample):
    got = benchmark.get_index_holding_return(INDEX, TEXTS)
    assert list(got.index) == list(DATES) and (got != 0.0).all()


# --- refusals by name -----------------------------------------------------------

def tree_worker(**change):
    """The category tree's worker on two days, with one argument replaced."""
    frame = pd.DataFrame({"股票": [0.6, 0.5], "现金": [0.4, 0.5]}, index=DATES[:2])
    daily = pd.Series([0.01, -0.02], index=DATES[:2])
    args = dict(p_category_weights=frame, p_category_returns=frame / 100, b_category_weights=frame,
                b_category_returns=frame / 200, p_daily_returns=daily, b_daily_returns=daily / 2, leverage_ratio=None)
    args.update(change)
    return gainsplit._returns_decomposition_by_categories_of_assets(**args)


TEXT_FRAME = pd.DataFrame({"股票": ["0.6", "0.5"], "现金": ["0.4", "0.5"]}, index=DATES[:2])
BRINSON = dict(p_industry_weight=TEXT_FRAME.astype(float), p_industry_returns=TEXT_FRAME.astype(float) / 100,
               b_industry_weight=TEXT_FRAME.astype(float), b_industry_returns=TEXT_FRAME.astype(float) / 200)


@pytest.mark.parametrize("call, error, name", [
    pytest.param(lambda: tree_worker(leverage_ratio="2"), TypeError, "leverage_ratio", id="leverage as text"),
    pytest.param(lambda: tree_worker(leverage_ratio=pd.Series(["2", "2"], index=DATES[:2])), TypeError,
                 "leverage_ratio", id="leverage series of texts"),
    pytest.param(lambda: tree_worker(p_category_weights=TEXT_FRAME), TypeError, "p_category_weights",
                 id="tree weights as text"),
    pytest.param(lambda: tree_worker(b_category_returns=TEXT_FRAME), TypeError, "b_category_returns",
                 id="tree returns as text"),
    pytest.param(lambda: tree_worker(p_daily_returns=pd.Series(["0.01", "0"], index=DATES[:2])), TypeError,
                 "p_daily_returns", id="tree daily returns as text"),
    pytest.param(lambda: gainsplit.gainsplit_by_category_of_assets(book()[0].astype(str), book()[1], "cash", 0.0,
                                                                   None, None, DATES), TypeError,
                 "shift_daily_weights", id="tree entry weights as text"),
    pytest.param(lambda: brinson_attribution(**{**BRINSON, "b_industry_weight": TEXT_FRAME}), TypeError,
                 "b_industry_weight", id="brinson weights as text"),
    pytest.param(lambda: brinson_attribution(**{**BRINSON, "p_industry_returns": TEXT_FRAME}), TypeError,
                 "p_industry_returns", id="brinson returns as text"),
    pytest.param(lambda: benchmark.get_yield_daily_returns(0.02, DATES), TypeError, "benchmark_detail",
                 id="numeric rate"),
    pytest.param(lambda: benchmark.get_benchmark_daily_return("yield_rate", 0.02, DATES), TypeError,
                 "benchmark_detail", id="numeric rate benchmark"),
    pytest.param(lambda: get_derivatives_underlying_index("IF2312"), TypeError, "order_book_ids",
                 id="one future as text"),
    pytest.param(lambda: gainfeed.get_cash_daily_returns("CNY", DATES), TypeError, "order_book_ids",
                 id="one cash id as text"),
    pytest.param(lambda: sectorbook.get_stock_industry(S1, DATES, "sws"), TypeError, "order_book_ids",
                 id="one stock as text"),
    pytest.param(lambda: fundview._compute_by_asset_type(pd.Series([1.0], index=pd.MultiIndex.from_tuples(
        [(DATES[0], S1)], names=["day", "id"])), AssetType.STOCK, None), KeyError, "'date', 'order_book_id', 'asset_type'",
        id="holdings without their levels"),
])
def test_wrong_input_is_refused_by_name(sample, call, error, name):
    with pytest.raises(error) as raised:
        call()
    assert name in str(raised.value)


@pytest.mark.parametrize("ratio, error", [(0, ZeroDivisionError), (0.0, ZeroDivisionError), ("2", TypeError)])
def test_a_fundview_leverage_that_divides_nothing_is_named(sample, ratio, error):
    w, _ = book()
    with pytest.raises(error, match="leverage_ratio"):
        fundview.Fundview(w, {"type": "cash", "detail": 0.0}, leverage_ratio=ratio)


def test_a_non_index_under_a_look_through_names_the_map(sample):
    w = holdings([(FUTURE, AssetType.FUTURES, -0.2), (S1, AssetType.STOCK, 0.5)])
    with pytest.raises(AssertionError) as raised:
        equity_lookthru(w, {FUTURE: S1})
    assert str(raised.value).startswith(S1) and "underlying_map" in str(raised.value)


# --- quoted messages stay, the hint follows -----------------------------------------

@pytest.mark.parametrize("call, error, message, hint", [
    pytest.param(lambda: fundview.checked_benchmark_info({"type": "stock", "detail": INDEX}), InvalidInput,
                 "基准格式有误: {'type': 'stock', 'detail': '000901.XSHG'}", "'mixed_index'", id="description"),
    pytest.param(lambda: fundview.checked_benchmark_info({"type": "mixed_index", "detail": {INDEX: 60, BOND_INDEX: 40}}),
                 InvalidInput, "混合指数基准权重之和不为100%", "sum to 100", id="weights in percent"),
    pytest.param(lambda: linking_coef(pd.Series([0.5, -2.0], index=DATES[:2]), pd.Series([0.0, 0.0], index=DATES[:2])),
                 AnalysisError, "组合日收益率小于负1, 无法分析", "p_returns holds -2.0 on 2024-03-04", id="percent return"),
    pytest.param(lambda: classification.classify_by_industry(*book(), DATES, "csrc"), NotImplementedError, "csrc",
                 "sws, citics, transaction_type", id="standard"),
])
def test_first_errors_keep_their_text_and_add_what_is_expected(sample, call, error, message, hint):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message
    assert any(hint in note for note in raised.value.__notes__)


# --- not found: the same zeros, one warning naming it -------------------------------

@pytest.mark.parametrize("call, named, zeros", [
    pytest.param(lambda: benchmark.get_yield_daily_returns("SHIBOR_3M", DATES), "SHIBOR_3M", lambda r: r,
                 id="unknown offered rate"),
    pytest.param(lambda: benchmark._get_index_returns("ZVB999.INDX", DATES), "ZVB999.INDX", lambda r: r,
                 id="unknown bond index"),
    pytest.param(lambda: gainfeed.get_equity_daily_returns([S1, "999999.XSHE"], DATES), "999999.XSHE",
                 lambda r: r["999999.XSHE"], id="unknown stock"),
    pytest.param(lambda: classification.classify_by_industry(*book((AssetType.STOCK, "CS")), DATES, "sws"), "'CS'",
                 lambda r: r[0]["银行"] * 0, id="client's asset-type code"),
    pytest.param(lambda: classification.classify_by_industry(holdings([(S1, "stock", 0.5), ("999999.XSHE", "stock", 0.5)]),
                                                             holdings([(S1, "stock", 0.01), ("999999.XSHE", "stock", 0.01)]),
                                                             DATES, "sws"), "999999.XSHE",
                 lambda r: r[0].sum(axis=1) - 0.5, id="stock without an industry"),
    pytest.param(lambda: fundview.prepare_virtual_holding(book((AssetType.STOCK, "CS"))[0]), "'CS'",
                 lambda r: r.xs("CS", level="asset_type")["return"], id="virtual holdings of a client's code"),
])
def test_what_is_not_found_keeps_its_zeros_and_is_named_once(sample, warnings, call, named, zeros):
    with pytest.warns(DataWarning) as warned:
        got = call()
    assert (zeros(got) == 0.0).all()
    said = warnings()
    assert len(said) == 1 and named in said[0]
    assert [str(w.message) for w in warned] == said         # the log line's words, to the caller


def test_known_input_writes_no_warning(sample, warnings):
    benchmark.get_benchmark_daily_return("mixed_index", {INDEX: 0.5, BOND_INDEX: 0.5}, DATES)
    benchmark.get_yield_daily_returns("SHIBOR3M", DATES)
    classification.classify_by_industry(*book(), DATES, "sws")
    fundview.prepare_virtual_holding(book()[0])
    assert warnings() == []


# --- hedging: a fund quoted on its own scale ----------------------------------------------

@pytest.fixture
def hedged(sample, monkeypatch):
    """The sample ETF on its index held long and the index future held short, Jan to mid-March 2024."""
    monkeypatch.setattr(secmaster, "_type_cache", secmaster.AssetTypeCache())    # types of this market only
    days = lumeport.get_trading_dates("2024-01-02", "2024-03-14")
    dates = pd.DatetimeIndex(days[1:], name="date")
    prices = lumeport.get_price([ETF, FUTURE, INDEX], days[0], days[-1], fields="close")
    weights = holdings([(ETF, AssetType.FUND, 0.6), (FUTURE, AssetType.FUTURES, -0.4), ("CNY", AssetType.CASH, 0.4)],
                       dates).sort_index()
    r = prices.pct_change().iloc[1:]
    p = (0.6 * r[ETF] - 0.4 * r[FUTURE]).rename_axis("date")
    return weights, prices, r, p


def test_a_fund_s_tracking_return_is_its_return_less_its_index_s(hedged):
    weights, prices, r, p = hedged
    got = get_daily_hedging_attribution(weights, weights * 0.0, prices, p, {ETF: INDEX, FUTURE: INDEX}, False)
    np.testing.assert_allclose(got[ETF], 0.6 * (r[ETF] - r[INDEX]), rtol=0, atol=1e-15)
    assert got[ETF].abs().mean() < 1e-3                     # a few basis points, not thousands
    np.testing.assert_allclose(got.sum(axis=1), p, rtol=0, atol=1e-12)
    # The future's basis is the spread's change, as before.
    basis = -0.4 * ((prices[FUTURE] - prices[INDEX]).diff() / prices[FUTURE].shift()).iloc[1:]
    np.testing.assert_allclose(got[FUTURE], basis, rtol=0, atol=1e-15)


def test_the_asset_type_level_changes_nothing_for_futures(hedged):
    weights, prices, r, _ = hedged
    typed = weights[weights.index.get_level_values("order_book_id") != "CNY"]
    untyped = typed.droplevel("asset_type")
    args = (prices[[ETF, FUTURE]], prices[[INDEX, INDEX]], {ETF: INDEX, FUTURE: INDEX})
    residual, long_r, short_r = get_linear_derivative_gainsplit(typed, *args)
    old_residual, _, old_short = get_linear_derivative_gainsplit(untyped, *args)
    np.testing.assert_array_equal(residual[FUTURE], old_residual[FUTURE])
    np.testing.assert_array_equal(short_r, old_short)       # the short side holds the future only
    # The fund's underlying part is its index's own return; the two parts add up to its return.
    np.testing.assert_allclose(long_r, 0.6 * r[INDEX], rtol=0, atol=1e-15)
    np.testing.assert_allclose(residual[ETF] + long_r, 0.6 * r[ETF], rtol=0, atol=1e-15)


def test_weights_without_asset_types_price_each_holding_as_the_client_types_it(sample, monkeypatch):
    """Both sample ETFs on their indexes and the index future against the first, 2 Sep to 31 Oct 2024."""
    monkeypatch.setattr(secmaster, "_type_cache", secmaster.AssetTypeCache())    # types of this market only
    underlying = {"510901.XSHG": "000901.XSHG", "159901.XSHE": "399901.XSHE", "IF2411": "000901.XSHG"}
    days = lumeport.get_trading_dates("2024-09-02", "2024-10-31")
    prices = lumeport.get_price([*underlying, "000901.XSHG", "399901.XSHE"], days[0], days[-1], fields="close")
    kinds = {"510901.XSHG": AssetType.FUND, "159901.XSHE": AssetType.FUND, "IF2411": AssetType.FUTURES}
    typed = holdings([(oid, kinds[oid], w) for oid, w in zip(underlying, [0.2, 0.2, -0.3])],
                     pd.DatetimeIndex(days[1:], name="date")).sort_index()
    args = (prices[list(underlying)], prices[list(underlying.values())], underlying)
    residual, long_r, short_r = get_linear_derivative_gainsplit(typed.droplevel("asset_type"), *args)
    for got, expected in zip((residual, long_r, short_r), get_linear_derivative_gainsplit(typed, *args)):
        np.testing.assert_array_equal(got, expected)
    r = prices.pct_change().iloc[1:]
    np.testing.assert_allclose(residual["510901.XSHG"], 0.2 * (r["510901.XSHG"] - r["000901.XSHG"]), rtol=0,
                               atol=1e-15)
    assert residual[["510901.XSHG", "159901.XSHE"]].abs().max().max() < 1e-3   # a tracking error, not 700 %


def test_a_look_through_and_a_hedge_name_the_client_s_asset_type_codes(hedged, warnings, monkeypatch):
    monkeypatch.setattr(secmaster, "_type_cache", secmaster.AssetTypeCache())    # types of this market only
    weights, prices, r, p = hedged
    coded = weights.rename({AssetType.CASH: "CS"}, level="asset_type")
    with pytest.warns(DataWarning) as warned:
        get_daily_hedging_attribution(coded, coded * 0.0, prices, p, {FUTURE: INDEX}, False)
        equity_lookthru(coded, {FUTURE: INDEX})
    said = warnings()
    assert len(said) == 2 and all("'CS'" in s for s in said)
    assert [str(w.message) for w in warned] == said
