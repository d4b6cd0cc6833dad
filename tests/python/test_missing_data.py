"""A held id, a benchmark member or a date of the period without market data
never earns 0.0 in silence: each mistake on a fund of the sample market (2 Sep
to 29 Nov 2024) warns once, naming the entry, its argument, the ids and the
dates; its valid twin warns of nothing. The README's table of the places where
missing data becomes 0.0 is run row by row."""

import re
import sys
import warnings
from unittest import mock
from pathlib import Path

import pandas as pd
import pytest

import lumeport
from norvane.analysis import benchmark, classification, gainsplit
from norvane.analysis.bond_factor.attribution import multiperiod_bond_factor_attribution
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from norvane.analysis.campisi import benchstore, campisi
from norvane.analysis.campisi.analysis import bond_campisi_analysis
from norvane.analysis.fundview import Fundview, prepare_virtual_holding
from norvane.analysis.hedging import hedging
from norvane.analysis.stock_factor import benchstore as stock_factor_store
from norvane.analysis.stock_factor import loadings, riskmodel, sensitivity
from norvane.const import AssetType
from norvane.exceptions import DataWarning, InvalidInput
from norvane.marketdata import basketmix, gainfeed, quotebook

from helpers import data_warnings_of, mistake_table

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import balanced_fund as bf  # noqa: E402

START, END = "2024-09-02", "2024-11-29"
SPAN = "on 58 dates from 2024-09-02 to 2024-11-29"


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund(START, END)
    return built, built.view()


@pytest.fixture(scope="module")
def past_the_data(whole_sample_market):
    """The fund's December holdings kept on every close up to 15 January 2025,
    beyond the sample market's last day of data (31 December 2024)."""
    built = bf.build_fund("2024-12-02", "2024-12-31")
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-12-02", "2025-01-15"), name="date")
    last = built.weights.xs(built.closes[-1], level="date", drop_level=False)
    later = [last.rename(index={built.closes[-1]: close}, level="date")
             for close in bf.shift1_by_trading_date(dates, right=False) if close > built.closes[-1]]
    return built, pd.concat([built.weights, *later]).sort_index()


def renamed(weights, old, new, level="order_book_id"):
    return weights.rename({old: new}, level=level).sort_index()


def without_close(weights, close):
    return weights.drop(close, level="date")


def zero_close(weights, close):
    zeroed = weights.copy()
    zeroed.loc[close] = 0.0
    return zeroed


def unrolled(f):
    """The short index future of the first close held all period: it expires on 20 September."""
    futures = f.weights.xs(AssetType.FUTURES, level="asset_type", drop_level=False)
    first = futures.index.get_level_values("order_book_id")[0]
    index = pd.MultiIndex.from_arrays([futures.index.get_level_values(0), [first] * len(futures),
                                       futures.index.get_level_values(2)], names=futures.index.names)
    rest = f.weights.drop(AssetType.FUTURES, level="asset_type")
    return pd.concat([rest, pd.Series(futures.to_numpy(), index=index)]).sort_index().rename("weight")


# October's closes against November's returns: the whole period lies past the holdings.
NOVEMBER = pd.Timestamp("2024-11-01")
LAST_CLOSE = pd.Timestamp("2024-10-31")      # the close that November's first date earns from


def closes_before(weights, close):
    return weights[weights.index.get_level_values("date") < close]


def closes_from(weights, close):
    return weights[weights.index.get_level_values("date") >= close]


def november(v):
    return v.portfolio_daily_return[v.dates >= NOVEMBER]


def bond_weights(weights):
    return weights.xs(AssetType.BOND, level="asset_type").swaplevel().sort_index()


def tree(v, weights, returns):
    return gainsplit.gainsplit_by_category_of_assets(weights, returns, v.benchmark_type, v.benchmark_detail,
                                                     v.portfolio_daily_return, v.benchmark_daily_return, v.dates)


def stock_rows(series):
    return series.xs(AssetType.STOCK, level="asset_type", drop_level=False)


def stock_exposures(v, kept):
    """The stock factor attribution over November of the fund's stocks, on their
    shifted weights and returns of the dates `kept` keeps."""
    weights = stock_rows(v.shifted_asset_weight).droplevel("asset_type")
    returns = stock_rows(v.asset_holding_return).droplevel("asset_type")
    on = kept(weights.index.get_level_values("date"))
    return loadings.factor_equity_daily_attribution(weights[on], returns[on], v.dates[v.dates >= NOVEMBER], "v1")


def hedge(f, v, unpriced=()):
    """The hedging attribution, the prices of the futures `unpriced` missing."""
    days = pd.DatetimeIndex([f.closes[0]]).append(v.dates)
    prices = pd.concat([quotebook.get_futures_price(f.futures, days),
                        quotebook.get_equity_price([bf.ETF, bf.STOCK_INDEX], days)], axis=1)
    prices[list(unpriced)] = float("nan")
    mapping = {oid: bf.STOCK_INDEX for oid in f.futures}
    return hedging.get_daily_hedging_attribution(v.shifted_asset_weight, v.asset_holding_return, prices,
                                                 v.portfolio_holding_return_no_leverage, mapping, False)


CLOSE = "2024-10-14"     # a Monday close: it earns Tuesday 15 October
EARNS = "2024-10-15"
# Without it, Fundview moves each close onto the portfolio's next one: Friday's
# close then earns the 15th, and Monday the 14th is held by nothing.
UNHELD = "2024-10-14"

# Each row: the mistake, its valid twin, and the words its one warning holds.
# `f` is the fund (raw weights at each close), `v` its Fundview.
CASES = [
    pytest.param(lambda f, v: Fundview(renamed(f.weights, f.bonds[0], f.bonds[0].split(".")[0]), bf.BENCHMARK),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 rf"^Fundview: argument 'daily_weights': no ChinaBond valuations for '102000987' {SPAN}; their "
                 r"returns are 0.0 there \(likely cause: an id without its market suffix", id="a bare bond code"),
    pytest.param(lambda f, v: bond_campisi_analysis(renamed(f.weights, f.bonds[1], "220099.IB"), None, bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, None, bf.BENCHMARK),
                 rf"^bond_campisi_analysis: argument 'daily_weights': no ChinaBond valuations for '220099.IB' {SPAN}; "
                 r"their returns are 0.0 there \(likely cause: an id the client does not know: a typo",
                 id="a typo that keeps the format, in Campisi"),
    pytest.param(lambda f, v: multiperiod_bond_factor_attribution(
                     bond_weights(renamed(f.weights, f.bonds[2], "175507.XSHE")), v.portfolio_daily_return, None),
                 lambda f, v: multiperiod_bond_factor_attribution(
                     bond_weights(renamed(f.weights, f.bonds[2], "175507.XSHG")), v.portfolio_daily_return, None),
                 r"^multiperiod_bond_factor_attribution: argument 'daily_weights': no ChinaBond valuations for "
                 r"'175507.XSHE' on 61 dates from 2024-09-02 to 2024-11-29; their factor terms are 0.0 there",
                 id="an exchange bond under the other exchange, in the bond factors"),
    pytest.param(lambda f, v: Fundview(renamed(f.weights, AssetType.CONVERTIBLE, AssetType.BOND, "asset_type"),
                                       bf.BENCHMARK),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 rf"^Fundview: argument 'daily_weights': no ChinaBond valuations for '{bf.CONVERTIBLE}' {SPAN}; .* "
                 r"or an instrument of another kind than its asset type\)$", id="a convertible typed bond"),
    pytest.param(lambda f, v: Fundview(unrolled(f), bf.BENCHMARK), lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 r"^Fundview: argument 'daily_weights': no settlement prices for 'IF2409' on 45 dates from 2024-09-23 "
                 r"to 2024-11-29; their returns are 0.0 there \(likely cause: its data ends on 2024-09-20: past its "
                 r"last trading day or maturity", id="an index future held after its last trading day"),
    pytest.param(lambda f, v: Fundview(without_close(f.weights, CLOSE), bf.BENCHMARK),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 rf"^Fundview: argument 'daily_weights': no holdings on {UNHELD}; the portfolio earns 0.0 there "
                 r"\(likely cause: a close missing from the weights\)$", id="a close missing from the export"),
    pytest.param(lambda f, v: bond_campisi_analysis(zero_close(f.weights, CLOSE), v.portfolio_daily_return,
                                                    bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, v.portfolio_daily_return, bf.BENCHMARK),
                 rf"^bond_campisi_analysis: argument 'daily_weights': no holdings on {EARNS}; the portfolio earns "
                 r"0.0 there \(likely cause: weights that are all 0 there\)$", id="a close whose weights are all 0"),
    pytest.param(lambda f, v: multiperiod_bond_factor_attribution(bond_weights(without_close(f.weights, CLOSE)),
                                                                  v.portfolio_daily_return, None),
                 lambda f, v: multiperiod_bond_factor_attribution(bond_weights(f.weights), v.portfolio_daily_return,
                                                                  None),
                 rf"^multiperiod_bond_factor_attribution: argument 'daily_weights': no holdings on {EARNS}",
                 id="a close missing from the bond weights"),
    *[pytest.param(lambda f, v, c=call: c(closes_before(f.weights, LAST_CLOSE), november(v)),
                   lambda f, v, c=call: c(closes_from(f.weights, LAST_CLOSE), november(v)),
                   rf"^{entry}: argument 'daily_weights': no holdings on 21 dates from 2024-11-01 to 2024-11-29; the "
                   r"portfolio earns 0.0 there", id=f"a period past the last close, in {entry}")
      for entry, call in (("bond_campisi_analysis", lambda w, r: bond_campisi_analysis(w, r, bf.BENCHMARK)),
                          ("multiperiod_bond_factor_attribution",
                           lambda w, r: multiperiod_bond_factor_attribution(bond_weights(w), r, bf.BOND_INDEX)))],
    pytest.param(lambda f, v: stock_exposures(v, lambda d: d < NOVEMBER),
                 lambda f, v: stock_exposures(v, lambda d: d >= NOVEMBER),
                 r"^factor_equity_daily_attribution: argument 'stock_weights': no holdings on 21 dates from "
                 r"2024-11-01 to 2024-11-29; the portfolio earns 0.0 there",
                 id="a period past the last weights, in factor_equity_daily_attribution"),
    pytest.param(lambda f, v: tree(v, v.shifted_asset_weight.drop(pd.Timestamp(EARNS), level="date"),
                                   v.asset_holding_return),
                 lambda f, v: tree(v, v.shifted_asset_weight, v.asset_holding_return),
                 rf"^gainsplit_by_category_of_assets: argument 'shift_daily_weights': no holdings on {EARNS}",
                 id="a date missing from the shifted weights"),
    pytest.param(lambda f, v: classification.classify_by_industry(
                     stock_rows(v.shifted_asset_weight), stock_rows(v.asset_holding_return).drop(f.stocks[0],
                                                                                                 level=1),
                     v.dates, "sws"),
                 lambda f, v: classification.classify_by_industry(
                     stock_rows(v.shifted_asset_weight), stock_rows(v.asset_holding_return), v.dates, "sws"),
                 r"^classify_by_industry: argument 'indv_day_returns': no returns for '000005.XSHE' " + SPAN +
                 r"; they earn 0.0 there \(likely cause: a holding without its return in the returns given\)$",
                 id="a held stock without its return"),
    pytest.param(lambda f, v: Fundview(renamed(f.weights, bf.ETF, "510999.XSHG"), bf.BENCHMARK),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 rf"^Fundview: argument 'daily_weights': no close prices for '510999.XSHG' {SPAN}", id="an ETF typo"),
    pytest.param(lambda f, v: gainfeed.get_public_fund_daily_returns(["009001", "009099"], v.dates),
                 lambda f, v: gainfeed.get_public_fund_daily_returns(["009001"], v.dates),
                 rf"^get_public_fund_daily_returns: argument 'order_book_ids': no public fund listing for '009099' "
                 rf"{SPAN}; they are left out of the result", id="a public fund the client does not list"),
    pytest.param(lambda f, v: hedge(f, v, f.futures[:1]), lambda f, v: hedge(f, v),
                 r"^get_daily_hedging_attribution: argument 'asset_prices': no prices in asset_prices for 'IF2409' on "
                 r"10 dates from 2024-09-02 to 2024-09-13; their residual returns are 0.0 there",
                 id="a hedge without its prices"),
    pytest.param(lambda f, v: hedge(f, v, [bf.STOCK_INDEX]), lambda f, v: hedge(f, v),
                 r"^get_daily_hedging_attribution: argument 'asset_prices': no prices of their underlyings for "
                 r"'IF2409', 'IF2410', 'IF2411', 'IF2412' on 58 dates from 2024-09-02 to 2024-11-29; their residual "
                 r"returns are 0.0 there",
                 id="a hedge without its underlying's prices"),
]


test_a_mistake_is_named_once, test_its_valid_twin_says_nothing = mistake_table(CASES)


def test_a_period_past_the_clients_data_is_told_once_per_side(past_the_data):
    built, weights = past_the_data
    views = []

    def both_sides(holdings):
        views.append(Fundview(holdings, bf.BENCHMARK))
        views[-1].benchmark_daily_return
    assert data_warnings_of(both_sides, weights) == [
        "Fundview: argument 'daily_weights': no market data for any id held on 10 dates from 2025-01-02 to "
        "2025-01-15; every holding earns 0.0 there (likely cause: dates past the client's last day of data "
        "(2024-12-31))",
        "Fundview: argument 'benchmark_info': no market data for any of its ids on 10 dates from 2025-01-02 to "
        "2025-01-15; they earn 0.0 there (likely cause: dates past the client's last day of data (2024-12-31))"]
    assert (views[0].portfolio_daily_return.loc["2025-01-02":] == 0.0).all()   # the result itself stands
    assert data_warnings_of(both_sides, built.weights) == []


def test_many_ids_are_counted_and_every_cause_is_named(whole_sample_market):
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-12-27", "2025-01-03"))
    with pytest.warns(DataWarning) as seen:
        gainfeed.get_bond_daily_returns([f"2200{k:02d}.IB" for k in range(7)] + ["220010"], dates)
    [said] = [str(w.message) for w in seen]
    assert said.startswith("get_bond_daily_returns: argument 'order_book_ids': no ChinaBond valuations for "
                           "'220000.IB', '220001.IB', '220002.IB', '220003.IB', '220004.IB' and 3 more on 2024-12-27, "
                           "2024-12-30, 2024-12-31, 2025-01-02, 2025-01-03")
    assert "likely causes: " in said and "'220010': an id without its market suffix" in said


# ---- the README's table ---------------------------------------------------------------

# The places of the README's table, each run once on the fund with a mistake it holds.
PLACES = {
    "get_equity_daily_returns": lambda f, v: gainfeed.get_equity_daily_returns([f.stocks[0], "999999.XSHE"],
                                                                               v.dates),
    "get_option_daily_returns": lambda f, v: gainfeed.get_option_daily_returns(     # it expires on 24 November
        ["TO2312-C-95"], pd.DatetimeIndex(lumeport.get_trading_dates("2023-11-01", "2023-11-30"))),
    "get_future_daily_returns": lambda f, v: gainfeed.get_future_daily_returns(["IF2409"], v.dates),
    "get_bond_daily_returns": lambda f, v: gainfeed.get_bond_daily_returns([f.bonds[0], "220099.IB"], v.dates),
    "get_public_fund_daily_returns": lambda f, v: gainfeed.get_public_fund_daily_returns(["009001", "009099"],
                                                                                         v.dates),
    "prepare_virtual_holding": lambda f, v: prepare_virtual_holding(
        renamed(f.weights, AssetType.CASH, AssetType.HK_STOCK, "asset_type")),
    "Fundview": lambda f, v: Fundview(without_close(f.weights, CLOSE), bf.BENCHMARK),
    "gainsplit_by_category_of_assets": lambda f, v: tree(v, v.shifted_asset_weight,
                                                         v.asset_holding_return.drop(f.stocks[0], level=1)),
    "get_benchmark_daily_return": lambda f, v: benchmark.get_benchmark_daily_return("yield_rate", "SHIBOR5Y",
                                                                                   v.dates),
    "get_index_holding_return": lambda f, v: benchmark.get_index_holding_return(
        "ZVB003.INDX", pd.DatetimeIndex(lumeport.get_trading_dates("2024-12-02", "2025-01-15"))),
    "get_index_weights": lambda f, v: _index_weights_without_a_date(v.dates[:5]),
    "get_stock_index_factor_and_rtn": lambda f, v: stock_factor_store.get_stock_index_factor_and_rtn(
        bf.BOND_INDEX, v.dates[:5]),
    "classify_by_industry": lambda f, v: _bond_index_by_stock_industry(v.dates[:5]),
    "calc_portfolio_attribution_terms": lambda f, v: campisi.calc_portfolio_attribution_terms(
        pd.DataFrame(0.5, index=f.closes, columns=[f.bonds[0], "220099.IB"])),
    "get_index_attribution_terms": lambda f, v: _index_terms_without_a_close(v.dates[:5]),
    "multiperiod_bond_factor_attribution": lambda f, v: multiperiod_bond_factor_attribution(
        bond_weights(renamed(f.weights, f.bonds[2], "175507.XSHE")), v.portfolio_daily_return, None),
    "calc_daily_attribution_terms": lambda f, v: _bond_factors_without_exposures_of_a_date(f, v),
    "calc_convertible_attribution_terms": lambda f, v: calc_convertible_attribution_terms(  # past the data
        [bf.CONVERTIBLE], pd.Timestamp("2025-01-02")),
    "factor_equity_daily_attribution": lambda f, v: loadings.factor_equity_daily_attribution(
        renamed(stock_rows(v.shifted_asset_weight), f.stocks[0], "999999.XSHE").droplevel("asset_type"),
        renamed(stock_rows(v.asset_holding_return), f.stocks[0], "999999.XSHE").droplevel("asset_type"),
        v.dates, bf.MODEL),
    "riskmodel_attribution": lambda f, v: _late_riskmodel(),
    "sensitivity_analysis": lambda f, v: sensitivity.sensitivity_analysis(
        *[pd.Series(0.001, index=pd.DatetimeIndex(lumeport.get_trading_dates("2024-11-01", "2025-01-15")))] * 2,
        bf.MODEL),
    "get_daily_hedging_attribution": lambda f, v: hedge(f, v, f.futures[:1]),
}


def _index_terms_without_a_close(dates):
    """The bond index's Campisi terms, its weights of the second close missing."""
    real = basketmix.get_bond_index_weight

    def one_close_missing(order_book_id, closes):
        return real(order_book_id, closes).drop(closes[1])
    with mock.patch.object(basketmix, "get_bond_index_weight", one_close_missing):
        return benchstore.get_index_attribution_terms("index", bf.BOND_INDEX, dates)


def _bond_factors_without_exposures_of_a_date(f, v):
    """The fund's bond factor attribution, the client's key-rate exposures of its fourth date missing."""
    real = lumeport.bond.get_exposure

    def one_date_missing(*args, **kwargs):
        exposures = real(*args, **kwargs)
        return exposures.drop(v.dates[3], level="date")
    with mock.patch.object(lumeport.bond, "get_exposure", one_date_missing):
        return multiperiod_bond_factor_attribution(bond_weights(f.weights), v.portfolio_daily_return, None)


def _index_weights_without_a_date(dates):
    """The bond index's weights, the client's of the first date missing."""
    real = basketmix.get_bond_index_weight

    def first_missing(order_book_id, asked):
        weights = real(order_book_id, asked)
        weights.iloc[0] = float("nan")
        return weights
    with mock.patch.object(basketmix, "get_bond_index_weight", first_missing):
        return benchmark.get_index_weights(bf.BOND_INDEX, dates)


def _bond_index_by_stock_industry(dates):
    """The bond index held as a portfolio, classified by Shenwan industry."""
    held = prepare_virtual_holding(benchmark.get_benchmark_weights("index", bf.BOND_INDEX,
                                                                   bf.shift1_by_trading_date(dates, right=False)))
    return classification.classify_by_industry(held["weight"], held["return"], dates, "sws")


def _late_riskmodel():
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-12-02", "2025-01-15"))
    exposure = pd.DataFrame({"beta": 1.0}, index=dates)
    returns = pd.Series(0.001, index=dates)
    return riskmodel.riskmodel_attribution(exposure, exposure, returns, returns, returns, returns)


def readme_rows():
    """(place, the words of its warning) of each row of the README's table."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    rows = []
    for line in text.split("### Where missing data becomes 0.0", 1)[1].splitlines():
        if line.startswith("| `"):
            cells = line.strip("|").split("|")
            rows.append((re.match(r" `([^`]+)`", cells[0]).group(1), re.findall(r"`([^`]+)`", cells[-1])))
        elif rows:
            break
    return rows


def test_every_place_of_the_readme_table_is_run_and_every_run_place_is_in_it():
    assert sorted(place for place, _ in readme_rows()) == sorted(PLACES)


@pytest.mark.parametrize("place, words", readme_rows())
def test_each_place_of_the_readme_table_warns_as_it_says(fund, place, words):
    said = data_warnings_of(PLACES[place], *fund)
    for fragment in words:
        pattern = ".*".join(re.escape(part) for part in fragment.split("…"))
        assert any(re.search(pattern, t) for t in said), (fragment, said)


def test_a_period_past_the_holdings_earns_nothing_in_campisi_other_included(fund):
    f, v = fund
    with pytest.warns(DataWarning, match="no holdings on 21 dates"):
        report = bond_campisi_analysis(closes_before(f.weights, LAST_CLOSE), november(v), bf.BENCHMARK)
    summary = report["attribution"]["campisi_summary"]
    assert {c["factor"]: c["portfolio"] for c in summary["children"]} == {
        "income_return": 0.0, "yield_curve_return": 0.0, "spread_return": 0.0, "residual": 0.0, "other": 0.0}


# A stock index where the analysis reads bonds, on holdings with a bond the client
# does not value: the refusal comes before the gap is told, even with warnings raised.
@pytest.mark.parametrize("entry, argument, call", [
    ("bond_campisi_analysis", "benchmark_info",
     lambda w, r, index: bond_campisi_analysis(w, r, {"type": "index", "detail": index})),
    ("multiperiod_bond_factor_attribution", "benchmark",
     lambda w, r, index: multiperiod_bond_factor_attribution(bond_weights(w), r, index)),
])
def test_a_stock_index_is_refused_before_a_gap_in_the_holdings_is_told(fund, entry, argument, call):
    f, v = fund
    gapped = renamed(f.weights, f.bonds[1], "220099.IB")
    with pytest.warns(DataWarning, match="no ChinaBond valuations for '220099.IB'"):
        call(gapped, v.portfolio_daily_return, bf.BOND_INDEX)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with pytest.raises(InvalidInput, match=f"is a stock index, no bond index: Argument '{argument}' of {entry}"):
            call(gapped, v.portfolio_daily_return, bf.STOCK_INDEX)
