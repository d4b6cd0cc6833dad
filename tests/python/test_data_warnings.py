"""What the caller can fix reaches the caller: weights, leverage or returns in
percent, net values or returns since the start given for daily returns, dates
left out or that are no trading days, weights of the other dating, and ids or
codes the client does not know, each as a DataWarning; weights that cannot be
right (missing, given twice) and arguments of the wrong kind as an error. Each
mistake on a balanced fund of the sample market over Q3 2023 is named in words
that name the argument and the dates or ids; its valid twin says nothing."""

import contextlib
import importlib.util
import sys
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from norvane.analysis import benchmark, classification, gainsplit
from norvane.analysis.bond_factor.attribution import multiperiod_bond_factor_attribution
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.analysis.campisi.analysis import bond_campisi_analysis
from norvane.analysis.context import analysis_context
from norvane.analysis.fundview import Fundview, get_fundview_from_context, prepare_virtual_holding
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution
from norvane.analysis.hedging.lookthru import equity_lookthru
from norvane.analysis.stock_factor.loadings import factor_equity_daily_attribution
from norvane.analysis.stock_factor.sensitivity import sensitivity_analysis
from norvane.const import AssetType
from norvane.exceptions import AnalysisError, DataWarning, InvalidInput
from norvane.logger import warn_data
from norvane.marketdata import quotebook

from helpers import Refused, mistake_table

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402
import fund_analyses  # noqa: E402

UNKNOWN_STOCK = "999999.XSHE"
DATING = r'\(see the README, "Which dating each analysis wants"\)'


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund("2023-07-03", "2023-09-28")
    return built, built.view()


def stocks(series):
    """The stock rows of a holding series, on (date, order_book_id)."""
    return series.xs(AssetType.STOCK, level="asset_type")


def bond_weights(holdings):
    """The bond rows of a holding series, as the bond factor model takes them."""
    return holdings.xs(AssetType.BOND, level="asset_type").swaplevel().sort_index()


def with_unknown_stock(series, value):
    """The series with one more stock on every date, an id the market does not know."""
    extra = series.xs(AssetType.CASH, level="asset_type", drop_level=False)
    extra = extra.rename(index={bf.CASH: UNKNOWN_STOCK, AssetType.CASH: AssetType.STOCK}) * 0 + value
    return pd.concat([series, extra]).sort_index()


def percent_like(dates):
    """Daily returns as a volatile portfolio gives them in percent (1.5 for 1.5 %)."""
    return pd.Series(np.resize([1.5, -1.2, 2.1, 0.4], len(dates)), index=dates)


def industries(view, weights):
    return classification.classify_by_industry(weights, view.asset_holding_return, view.dates, "sws")


def refused(call):
    """A call that fails on the percent it was given (a day loses more than everything), after the warning."""
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"):
        call()


def stock_brinson(view, scale):
    """The fund's stock part by industry against itself, its weights multiplied by `scale`."""
    held = view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type", drop_level=False)
    weights, returns = industries(view, held)
    return brinson_attribution(weights * scale, returns, weights, returns)


def hedge(fund, view, weights):
    days = pd.DatetimeIndex([fund.closes[0]]).append(view.dates)
    prices = pd.concat([quotebook.get_futures_price(fund.futures, days),
                        quotebook.get_equity_price([bf.ETF, bf.STOCK_INDEX], days)], axis=1)
    return get_daily_hedging_attribution(weights, view.asset_holding_return, prices,
                                         view.portfolio_holding_return_no_leverage, fund_analyses.underlying_map(fund),
                                         False)


def tree(view, weights, p_daily=None, dates=None, leverage_ratio=None):
    return gainsplit.gainsplit_by_category_of_assets(
        weights, view.asset_holding_return, "mixed_index", bf.BENCHMARK["detail"],
        view.portfolio_daily_return if p_daily is None else p_daily, view.benchmark_daily_return,
        view.dates if dates is None else dates, leverage_ratio=leverage_ratio)


def stock_factors(view, weights, returns):
    return factor_equity_daily_attribution(weights, returns, view.dates, bf.MODEL)


def with_nan(series, row=5):
    changed = series.copy()
    changed.iloc[row] = np.nan
    return changed


def twice(series, rows=3):
    """Two exports joined: the first rows of the series again."""
    return pd.concat([series, series.iloc[:rows]]).sort_index()


def as_text(series):
    return series.set_axis(series.index.strftime("%Y-%m-%d"))


def calendar_days(series):
    """The series on every calendar day of its span, 0 where it has no value (weekends)."""
    return series.reindex(pd.date_range(series.index[0], series.index[-1], name=series.index.name), fill_value=0.0)


def net_values(returns):
    return (1 + returns).cumprod()


def since_start(returns):
    return (1 + returns).cumprod() - 1


def ordinary_percent(returns):
    """An ordinary fund's returns in percent: only its larger days exceed 1."""
    assert 0 < (returns.abs() * 100 > 1).sum() < len(returns) / 2
    return returns * 100


def lookthru(fund, weights):
    return equity_lookthru(weights, fund_analyses.underlying_map(fund))


def client_coded(series):
    """The series with its stocks typed as a data client codes them ("CS")."""
    return series.rename({AssetType.STOCK: "CS"}, level="asset_type").sort_index()


def given_to_fundview(change, words, case_id):
    """A row of the table: the fund's own daily returns, changed by `change`, given to a Fundview."""
    return pytest.param(lambda f, v: Fundview(f.weights, bf.BENCHMARK, change(v.portfolio_daily_return)),
                        lambda f, v: Fundview(f.weights, bf.BENCHMARK, v.portfolio_daily_return),
                        words, id=case_id)


# Each row: the mistake, its valid twin, and the words the warning must hold. `f`
# is the fund (raw weights at each close), `v` its Fundview (shifted weights and
# returns on the analysis dates, its daily returns).
CASES = [
    # --- scale ---
    pytest.param(lambda f, v: Fundview(f.weights * 100, bf.BENCHMARK, v.portfolio_daily_return),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK, v.portfolio_daily_return),
                 r"^Fundview: argument 'daily_weights' holds weights whose absolute values add up to 110 on "
                 r"2023-06-30, beyond any fund's leverage \(a gross weight above 10\): weights look given in "
                 r"percent; give them as fractions \(0.05 for 5 %\)$", id="percent weights"),
    pytest.param(lambda f, v: refused(lambda: stock_brinson(v, 100)), lambda f, v: stock_brinson(v, 1),
                 r"^brinson_attribution: argument 'p_industry_weight' holds weights whose absolute values add up "
                 r"to 45 on 2023-07-03", id="percent industry weights"),
    pytest.param(lambda f, v: Fundview(f.weights, bf.BENCHMARK, percent_like(v.dates)),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK, percent_like(v.dates) / 100),
                 r"^Fundview: argument 'daily_returns': 48 of its 64 non-zero returns exceed 1 in size, the first "
                 r"on 2023-07-03: returns look given in percent; give them as fractions \(0.05 for 5 %\)$",
                 id="percent daily returns"),
    pytest.param(lambda f, v: sensitivity_analysis(percent_like(v.dates), v.benchmark_daily_return, bf.MODEL),
                 lambda f, v: sensitivity_analysis(percent_like(v.dates) / 100, v.benchmark_daily_return, bf.MODEL),
                 r"^sensitivity_analysis: argument 'p_daily_returns': 48 of its 64", id="percent returns, regressed"),
    given_to_fundview(ordinary_percent, r"^Fundview: argument 'daily_returns' is about 100 times the holdings' own "
                                        r"daily return: returns look given in percent",
                      "an ordinary fund's returns in percent"),
    pytest.param(lambda f, v: sensitivity_analysis(ordinary_percent(v.portfolio_daily_return),
                                                   v.benchmark_daily_return, bf.MODEL),
                 lambda f, v: sensitivity_analysis(v.portfolio_daily_return, v.benchmark_daily_return, bf.MODEL),
                 r"^sensitivity_analysis: argument 'p_daily_returns': the median size of its non-zero returns is "
                 r"0\.\d+, beyond any fund's daily move \(above 0.1\); \d exceed 1, the first on 2023-0",
                 id="an ordinary fund's returns in percent, regressed"),
    pytest.param(lambda f, v: Fundview(f.weights, bf.BENCHMARK, v.portfolio_daily_return, leverage_ratio=120),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK, v.portfolio_daily_return, leverage_ratio=1.2),
                 r"^Fundview: argument 'leverage_ratio' holds a leverage ratio of 120, beyond any fund's leverage "
                 r"\(above 10\): a leverage ratio looks given in percent", id="leverage in percent"),
    pytest.param(lambda f, v: tree(v, v.shifted_asset_weight, leverage_ratio=pd.Series(120.0, index=v.dates)),
                 lambda f, v: tree(v, v.shifted_asset_weight, leverage_ratio=pd.Series(1.2, index=v.dates)),
                 r"^gainsplit_by_category_of_assets: argument 'leverage_ratio' holds a leverage ratio of 120 on "
                 r"2023-07-03", id="leverage in percent, by date"),
    # --- kind of daily returns ---
    given_to_fundview(net_values, r"^Fundview: argument 'daily_returns' holds values near 1, about 1 plus the "
                                  r"holdings' own return \(from 1\.\d+ on 2023-07-03 to \d\.\d+ on 2023-09-28\): net "
                                  r"values", "net values"),
    pytest.param(lambda f, v: tree(v, v.shifted_asset_weight, p_daily=net_values(v.portfolio_daily_return)),
                 lambda f, v: tree(v, v.shifted_asset_weight),
                 r"^gainsplit_by_category_of_assets: argument 'p_daily_returns' holds values near 1",
                 id="net values to the category decomposition"),
    pytest.param(lambda f, v: bond_campisi_analysis(f.weights, since_start(v.portfolio_daily_return), bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, v.portfolio_daily_return, bf.BENCHMARK),
                 r"^bond_campisi_analysis: argument 'daily_returns' follows the holdings' own return compounded "
                 r"since its first date", id="returns since the start"),
    pytest.param(lambda f, v: multiperiod_bond_factor_attribution(bond_weights(f.weights),
                                                                  since_start(v.portfolio_daily_return), None),
                 lambda f, v: multiperiod_bond_factor_attribution(bond_weights(f.weights), v.portfolio_daily_return,
                                                                  None),
                 r"^multiperiod_bond_factor_attribution: argument 'daily_returns' drifts from each date to the next "
                 r"by about one day's move", id="returns since the start, without holdings to compare"),
    # --- dates of the daily returns ---
    given_to_fundview(lambda r: r.drop(r.index[20]),
                      r"^Fundview: argument 'daily_returns' leaves out 1 exchange trading day between its first date "
                      r"2023-07-03 and its last 2023-09-28: 2023-07-31; its dates make the period", "a day left out"),
    given_to_fundview(calendar_days, r"^Fundview: argument 'daily_returns' holds 24 dates that are no exchange "
                                     r"trading day: 2023-07-08, 2023-07-09, 2023-07-15, 2023-07-16, 2023-07-22 and 19 "
                                     r"more", "weekends with 0"),
    # --- dating ---
    pytest.param(lambda f, v: Fundview(v.shifted_asset_weight, bf.BENCHMARK, v.portfolio_daily_return),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK, v.portfolio_daily_return),
                 r"^Fundview: argument 'daily_weights' looks dated as shifted weights: nothing before the first "
                 r"analysis date 2023-07-03, and a weight on the last, 2023-09-28; Fundview takes raw weights, each "
                 r"dated on the close it was held at, from the close before the first analysis date to the one "
                 r"before the last " + DATING + "$", id="raw weights dated on the return dates"),
    pytest.param(lambda f, v: bond_campisi_analysis(v.shifted_asset_weight, v.portfolio_daily_return, bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, v.portfolio_daily_return, bf.BENCHMARK),
                 r"^bond_campisi_analysis: argument 'daily_weights' looks dated as shifted weights",
                 id="Campisi given shifted weights"),
    pytest.param(lambda f, v: tree(v, v.asset_weight), lambda f, v: tree(v, v.shifted_asset_weight),
                 r"^gainsplit_by_category_of_assets: argument 'shift_daily_weights' looks dated as raw weights: a "
                 r"weight on 2023-06-30, before the first analysis date 2023-07-03, and none on the last, "
                 r"2023-09-28; gainsplit_by_category_of_assets takes shifted weights, each dated on the date whose "
                 r"return it earns \(the close before it, moved onto it\) " + DATING + "$",
                 id="raw weights to the category decomposition"),
    pytest.param(lambda f, v: multiperiod_bond_factor_attribution(bond_weights(v.shifted_asset_weight),
                                                                  v.portfolio_daily_return, None),
                 lambda f, v: multiperiod_bond_factor_attribution(bond_weights(f.weights), v.portfolio_daily_return,
                                                                  None),
                 r"^multiperiod_bond_factor_attribution: argument 'daily_weights' looks dated as shifted weights",
                 id="shifted bond weights to the bond factor attribution"),
    pytest.param(lambda f, v: hedge(f, v, v.asset_weight), lambda f, v: hedge(f, v, v.shifted_asset_weight),
                 r"^get_daily_hedging_attribution: argument 'weights' looks dated as raw weights",
                 id="raw weights to the hedging attribution"),
    pytest.param(lambda f, v: industries(v, v.asset_weight), lambda f, v: industries(v, v.shifted_asset_weight),
                 r"^classify_by_industry: argument 'indv_day_weights' looks dated as raw weights",
                 id="raw weights to the industry classes"),
    pytest.param(lambda f, v: stock_factors(v, stocks(v.asset_weight), stocks(v.asset_holding_return).reindex(
                     stocks(v.asset_weight).index, fill_value=0.0)),
                 lambda f, v: stock_factors(v, stocks(v.shifted_asset_weight), stocks(v.asset_holding_return)),
                 r"^factor_equity_daily_attribution: argument 'stock_weights' looks dated as raw weights",
                 id="raw weights to the stock factors"),
    # --- what the client does not know ---
    pytest.param(lambda f, v: Fundview(with_unknown_stock(f.weights, 0.01), bf.BENCHMARK),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 rf"^Fundview: argument 'daily_weights': no close prices for '{UNKNOWN_STOCK}' on 64 dates from "
                 r"2023-07-03 to 2023-09-28; their returns are 0.0 there \(likely cause: an id the client does not "
                 r"know", id="unknown stock"),
    pytest.param(lambda f, v: Fundview(f.weights, {"type": "mixed_index", "detail": {bf.STOCK_INDEX: 0.7,
                                                                                     "ZVB999.INDX": 0.3}})
                 .benchmark_daily_return,
                 lambda f, v: Fundview(f.weights, {"type": "mixed_index", "detail": {bf.STOCK_INDEX: 0.7,
                                                                                     bf.BOND_INDEX: 0.3}})
                 .benchmark_daily_return,
                 r"^Fundview: argument 'benchmark_info': no bond index valuations for 'ZVB999.INDX' on 64 dates from "
                 r"2023-07-03 to 2023-09-28; its returns are 0.0 there", id="unknown bond index in a mixed benchmark"),
    pytest.param(lambda f, v: benchmark.get_benchmark_daily_return("yield_rate", "SHIBOR5Y", v.dates),
                 lambda f, v: benchmark.get_benchmark_daily_return("yield_rate", "SHIBOR3M", v.dates),
                 r"^get_benchmark_daily_return: argument 'benchmark_detail': no offered rates for 'SHIBOR5Y' on 64 dates",
                 id="unknown rate"),
    # A client's asset-type code: named once, by the entry called, however deep it is read.
    pytest.param(lambda f, v: prepare_virtual_holding(client_coded(f.weights)),
                 lambda f, v: prepare_virtual_holding(f.weights),
                 r"^prepare_virtual_holding: argument 'daily_weights': asset types that are no AssetType member: "
                 r"'CS'; their returns come from the special assets' returns given, or are 0\.0 without them",
                 id="a client's asset-type code"),
    pytest.param(lambda f, v: Fundview(client_coded(f.weights), bf.BENCHMARK),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 r"^Fundview: argument 'daily_weights': asset types that are no AssetType member: 'CS'; their "
                 r"returns come from the special assets' returns given", id="a client's asset-type code, to Fundview"),
    pytest.param(lambda f, v: classification.classify_by_industry(client_coded(v.shifted_asset_weight),
                                                                  client_coded(v.asset_holding_return), v.dates, "sws"),
                 lambda f, v: industries(v, v.shifted_asset_weight),
                 r"^classify_by_industry: argument 'indv_day_weights': asset types that are no AssetType member: "
                 r"'CS'; their rows fall under", id="a client's asset-type code, to the industry classes"),
    pytest.param(lambda f, v: hedge(f, v, client_coded(v.shifted_asset_weight)),
                 lambda f, v: hedge(f, v, v.shifted_asset_weight),
                 r"^get_daily_hedging_attribution: argument 'weights': asset types that are no AssetType member: "
                 r"'CS'; their rows count", id="a client's asset-type code, to the hedging attribution"),
    pytest.param(lambda f, v: stock_factors(v, stocks(with_unknown_stock(v.shifted_asset_weight, 0.01)),
                                            stocks(with_unknown_stock(v.asset_holding_return, 0.0))),
                 lambda f, v: stock_factors(v, stocks(v.shifted_asset_weight), stocks(v.asset_holding_return)),
                 rf"^factor_equity_daily_attribution: argument 'stock_weights': no factor loadings of model v1 for "
                 rf"'{UNKNOWN_STOCK}' on 64 dates from 2023-07-03 to 2023-09-28; they add nothing to the exposures", id="held stock without loadings"),
    pytest.param(lambda f, v: classification.classify_by_industry(with_unknown_stock(v.shifted_asset_weight, 0.01),
                                                                  with_unknown_stock(v.asset_holding_return, 0.0),
                                                                  v.dates, "sws"),
                 lambda f, v: industries(v, v.shifted_asset_weight),
                 rf"^classify_by_industry: no sws industry for '{UNKNOWN_STOCK}'", id="stock without an industry"),
    pytest.param(lambda f, v: bond_campisi_analysis(f.weights.drop(AssetType.BOND, level="asset_type"),
                                                    v.portfolio_daily_return, bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, v.portfolio_daily_return, bf.BENCHMARK),
                 r"^bond_campisi_analysis: daily_weights hold no row of asset type 'bond'",
                 id="Campisi without bonds"),
    # --- weights that cannot be right: refused alike by every entry, naming the id and the date ---
    pytest.param(lambda f, v: Fundview(with_nan(f.weights), bf.BENCHMARK), lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 Refused(ValueError, r"^Argument 'daily_weights' holds a missing weight \(NaN\) for '\S+' on "
                                     r"2023-06-30: give 0"), id="a missing weight"),
    pytest.param(lambda f, v: Fundview(twice(f.weights), bf.BENCHMARK), lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 Refused(ValueError, r"^Argument 'daily_weights' holds an id twice on one date \('\S+' on "
                                     r"2023-06-30\): one weight per id and date is read"), id="two exports joined"),
    pytest.param(lambda f, v: bond_campisi_analysis(twice(f.weights), None, bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, None, bf.BENCHMARK),
                 Refused(ValueError, r"^Argument 'daily_weights' holds an id twice on one date"),
                 id="two exports joined, to Campisi"),
    pytest.param(lambda f, v: tree(v, with_nan(v.shifted_asset_weight)), lambda f, v: tree(v, v.shifted_asset_weight),
                 Refused(ValueError, r"^Argument 'shift_daily_weights' holds a missing weight \(NaN\) for '\S+' on "
                                     r"2023-07-03"), id="a missing weight to the category decomposition"),
    pytest.param(lambda f, v: industries(v, twice(v.shifted_asset_weight)),
                 lambda f, v: industries(v, v.shifted_asset_weight),
                 Refused(ValueError, r"^Argument 'indv_day_weights' holds an id twice on one date"),
                 id="two exports joined, to the industry classes"),
    pytest.param(lambda f, v: multiperiod_bond_factor_attribution(with_nan(bond_weights(f.weights)),
                                                                  v.portfolio_daily_return, None),
                 lambda f, v: multiperiod_bond_factor_attribution(bond_weights(f.weights), v.portfolio_daily_return,
                                                                  None),
                 Refused(ValueError, r"^Argument 'daily_weights' holds a missing weight \(NaN\) for '\S+' on "),
                 id="a missing bond weight"),
    pytest.param(lambda f, v: stock_factors(v, with_nan(stocks(v.shifted_asset_weight)), stocks(v.asset_holding_return)),
                 lambda f, v: stock_factors(v, stocks(v.shifted_asset_weight), stocks(v.asset_holding_return)),
                 Refused(ValueError, r"^Argument 'stock_weights' holds a missing weight"),
                 id="a missing weight to the stock factors"),
    pytest.param(lambda f, v: hedge(f, v, with_nan(v.shifted_asset_weight)),
                 lambda f, v: hedge(f, v, v.shifted_asset_weight),
                 Refused(ValueError, r"^Argument 'weights' holds a missing weight"),
                 id="a missing weight to the hedging attribution"),
    pytest.param(lambda f, v: lookthru(f, twice(f.weights)), lambda f, v: lookthru(f, f.weights),
                 Refused(ValueError, r"^Argument 'weights' holds an id twice on one date"),
                 id="two exports joined, looked through"),
    # --- arguments of the wrong kind, and messages that name the real mistake ---
    given_to_fundview(as_text, Refused(TypeError, r"^Argument 'daily_returns' is indexed by text \('2023-07-03', "
                                                  r"...\)"), "daily returns on dates as text"),
    pytest.param(lambda f, v: tree(v, v.shifted_asset_weight, p_daily=as_text(v.portfolio_daily_return)),
                 lambda f, v: tree(v, v.shifted_asset_weight),
                 Refused(TypeError, r"^Argument 'p_daily_returns' is indexed by text"),
                 id="daily returns on dates as text, to the category decomposition"),
    pytest.param(lambda f, v: Fundview(f.weights, {"type": "mixed_index", "detail": {bf.STOCK_INDEX: 0.8,
                                                                                     "SHIBOR3M": 0.2}}),
                 lambda f, v: Fundview(f.weights, {"type": "yield_rate", "detail": "SHIBOR3M"}),
                 Refused(InvalidInput, r"^基准格式有误: .*\nA mixed benchmark \('mixed_index'\) takes index ids and "
                                       r"their weights.* 'SHIBOR3M' names a rate"), id="a rate in a mixed benchmark"),
    pytest.param(lambda f, v: tree(v, v.shifted_asset_weight, dates=pd.date_range(v.dates[0], v.dates[-1])),
                 lambda f, v: tree(v, v.shifted_asset_weight),
                 Refused(ValueError, r"^Argument 'concerned_dates' holds 24 dates that the daily returns do not have "
                                     r"\(the first 2023-07-08\)"), id="calendar days as the analysis dates"),
]


test_a_mistake_is_named_once, test_its_valid_twin_says_nothing = mistake_table(CASES)


def test_an_error_filter_raises_it_and_keeps_nothing_half_done(fund):
    raw, _ = fund
    no_bonds = raw.weights.drop(AssetType.BOND, level="asset_type")
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with analysis_context.do(1, "a run"):
            with pytest.raises(DataWarning, match="'daily_weights' holds weights whose absolute values add up to 110"):
                get_fundview_from_context(raw.weights * 100, bf.BENCHMARK)
            assert analysis_context.get_data("fundview") is None        # no memo of the refused view
        with pytest.raises(DataWarning, match="no row of asset type 'bond'"):
            bond_campisi_analysis(no_bonds, None, bf.BENCHMARK)
        assert not analysis_context and analysis_context.get_data("fundview") is None   # its run closed
        view = Fundview(raw.weights, {"type": "yield_rate", "detail": "SHIBOR5Y"})
        with pytest.raises(DataWarning, match="SHIBOR5Y"):
            view.benchmark_daily_return
        assert "benchmark_daily_return" not in vars(view)             # no cached member either


@pytest.mark.parametrize("call", [
    pytest.param(lambda f: Fundview(f.weights * 100, bf.BENCHMARK), id="a mistake of scale"),
    pytest.param(lambda f: Fundview(f.weights, {"type": "yield_rate", "detail": "SHIBOR5Y"}).benchmark_daily_return,
                 id="missing data"),
])
def test_each_data_warning_is_logged_beside_it(fund, caplog, call):
    # A thread's own record of what it was told is the package logger's.
    raw, _ = fund
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", DataWarning)
        call(raw)
    told = [str(w.message) for w in seen if issubclass(w.category, DataWarning)]
    logged = [r.getMessage() for r in caplog.records if r.name == "norvane" and r.levelname == "WARNING"]
    assert told and logged == told


def coded(raw):
    return raw.weights.rename({AssetType.CASH: "CS"}, level="asset_type")


# Each on one line: the warning points at it, however deep in the package it was issued.
PLACES = [
    pytest.param(lambda f, v: benchmark.get_yield_daily_returns("SHIBOR5Y", v.dates), id="native"),
    pytest.param(lambda f, v: prepare_virtual_holding(coded(f)), id="a Python helper of the package"),
    pytest.param(lambda f, v: bond_campisi_analysis(f.weights.drop(AssetType.BOND, level="asset_type"), None, bf.BENCHMARK), id="an entry under the package's decorator"),  # noqa: E501
    pytest.param(lambda f, v: Fundview(f.weights, {"type": "yield_rate", "detail": "SHIBOR5Y"}).benchmark_daily_return, id="a cached member"),  # noqa: E501
]


@pytest.mark.parametrize("call", PLACES)
def test_the_default_filter_shows_it_once_at_the_callers_line(fund, call):
    line = call.__code__.co_firstlineno
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("default")
        for _ in range(3):
            call(*fund)
    # Once, although pandas changes the filters inside the calls, which empties
    # every module's registry of warnings shown.
    [shown] = [w for w in seen if w.category is DataWarning]
    assert (shown.filename, shown.lineno) == (__file__, line)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        call(*fund)
    assert [(w.filename, w.lineno) for w in seen if w.category is DataWarning] == [(__file__, line)]


# Two places in each of two modules of a caller, each passing a text on to `issue`.
CALLER = '''
def here(issue, text):
    issue(text)


def there(issue, text):
    issue(text)
'''
REPEATS = {"the same line": [("a", "here"), ("a", "here")], "another line": [("a", "here"), ("a", "there")],
           "another module": [("a", "here"), ("b", "here")]}


@pytest.fixture(scope="module")
def callers(tmp_path_factory):
    folder = tmp_path_factory.mktemp("callers")
    modules = {}
    for key in "ab":
        path = folder / f"caller_{key}.py"
        path.write_text(CALLER)
        spec = importlib.util.spec_from_file_location(f"caller_{key}", path)
        modules[key] = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(modules[key])
    return modules


@pytest.fixture(scope="module")
def plain_warnings():
    """The warnings module as its Python source has it: CPython's accelerator shows a
    "once" warning once per module, where the source and the documentation say once."""
    accelerator = sys.modules.get("_warnings")
    sys.modules["_warnings"] = None
    try:
        spec = importlib.util.spec_from_file_location("plain_warnings", warnings.__file__)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        sys.modules["_warnings"] = accelerator
    return module


def filters_changed():
    """What pandas does inside its own constructors: every registry of warnings shown is emptied."""
    with warnings.catch_warnings():
        pass


@pytest.mark.parametrize("repeat", list(REPEATS))
@pytest.mark.parametrize("action", ["default", "module", "once", "always", "ignore", "error"])
def test_each_action_shows_a_data_warning_as_it_shows_any_warning(callers, plain_warnings, action, repeat):
    def shown(module_of_warnings, issue, category, between):
        text = f"{category.__name__} under {action!r} from {repeat}"
        count = 0
        with module_of_warnings.catch_warnings(record=True, module=module_of_warnings) as seen:
            module_of_warnings.simplefilter(action)
            for module, function in REPEATS[repeat]:
                between()
                try:
                    getattr(callers[module], function)(issue, text)
                except category:
                    count += 1
        return count + sum(w.category is category for w in seen)

    plain = shown(plain_warnings, lambda text: plain_warnings.warn(text, UserWarning, stacklevel=2), UserWarning,
                  lambda: None)
    assert shown(warnings, warn_data, DataWarning, filters_changed) == plain


# What a caller does between two showings of one text from one line: Python shows it again.
FILTER_CHANGES = {
    "a new catch_warnings block": lambda stack: (stack.enter_context(warnings.catch_warnings()),
                                                 warnings.simplefilter("default")),
    "resetwarnings": lambda stack: warnings.resetwarnings(),
    "a filter added": lambda stack: warnings.filterwarnings("default", message="of no warning here"),
}


@pytest.mark.parametrize("change", list(FILTER_CHANGES))
def test_a_change_of_the_filters_shows_a_data_warning_again(callers, change):
    def shown(issue, category):
        text = f"{category.__name__} again after {change}"
        with contextlib.ExitStack() as stack:
            seen = stack.enter_context(warnings.catch_warnings(record=True))
            warnings.simplefilter("default")
            for _ in range(2):
                callers["a"].here(issue, text)
            FILTER_CHANGES[change](stack)
            callers["a"].here(issue, text)
        return sum(w.category is category for w in seen)

    assert shown(lambda text: warnings.warn(text, UserWarning, stacklevel=2), UserWarning) == 2
    assert shown(warn_data, DataWarning) == 2
