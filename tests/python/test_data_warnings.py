"""What the caller can fix reaches the caller as a DataWarning: weights or returns
in percent, weights of the other dating, and ids or codes the client does not
know. Each mistake on a balanced fund of the sample market over Q3 2023 warns
with words that name it; its valid twin warns of nothing."""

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
from norvane.analysis.stock_factor.loadings import factor_equity_daily_attribution
from norvane.analysis.stock_factor.sensitivity import sensitivity_analysis
from norvane.const import AssetType
from norvane.exceptions import AnalysisError, DataWarning
from norvane.marketdata import quotebook

from helpers import mistake_table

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


def tree(view, weights):
    return gainsplit.gainsplit_by_category_of_assets(
        weights, view.asset_holding_return, "mixed_index", bf.BENCHMARK["detail"], view.portfolio_daily_return,
        view.benchmark_daily_return, view.dates)


def stock_factors(view, weights, returns):
    return factor_equity_daily_attribution(weights, returns, view.dates, bf.MODEL)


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
                 rf"^Fundview: argument 'daily_weights': no close prices for {UNKNOWN_STOCK} on 64 dates from "
                 r"2023-07-03 to 2023-09-28; their returns are 0.0 there \(likely cause: an id the client does not "
                 r"know", id="unknown stock"),
    pytest.param(lambda f, v: Fundview(f.weights, {"type": "mixed_index", "detail": {bf.STOCK_INDEX: 0.7,
                                                                                     "ZVB999.INDX": 0.3}})
                 .benchmark_daily_return,
                 lambda f, v: Fundview(f.weights, {"type": "mixed_index", "detail": {bf.STOCK_INDEX: 0.7,
                                                                                     bf.BOND_INDEX: 0.3}})
                 .benchmark_daily_return,
                 r"^Fundview: argument 'benchmark_info': no bond index valuations for ZVB999.INDX on 64 dates from "
                 r"2023-07-03 to 2023-09-28; its returns are 0.0 there", id="unknown bond index in a mixed benchmark"),
    pytest.param(lambda f, v: benchmark.get_benchmark_daily_return("yield_rate", "SHIBOR5Y", v.dates),
                 lambda f, v: benchmark.get_benchmark_daily_return("yield_rate", "SHIBOR3M", v.dates),
                 r"^get_benchmark_daily_return: argument 'benchmark_detail': no offered rates for SHIBOR5Y on 64 dates",
                 id="unknown rate"),
    pytest.param(lambda f, v: prepare_virtual_holding(f.weights.rename({AssetType.STOCK: "CS"}, level="asset_type")),
                 lambda f, v: prepare_virtual_holding(f.weights),
                 r"^prepare_virtual_holding daily_weights: asset types that are no AssetType member: 'CS'; their "
                 r"returns come from special_assets_return, or are 0.0 without it", id="a client's asset-type code"),
    pytest.param(lambda f, v: stock_factors(v, stocks(with_unknown_stock(v.shifted_asset_weight, 0.01)),
                                            stocks(with_unknown_stock(v.asset_holding_return, 0.0))),
                 lambda f, v: stock_factors(v, stocks(v.shifted_asset_weight), stocks(v.asset_holding_return)),
                 rf"^factor_equity_daily_attribution: argument 'stock_weights': no factor loadings of model v1 for "
                 rf"{UNKNOWN_STOCK} on 64 dates from 2023-07-03 to 2023-09-28; they add nothing to the exposures", id="held stock without loadings"),
    pytest.param(lambda f, v: classification.classify_by_industry(with_unknown_stock(v.shifted_asset_weight, 0.01),
                                                                  with_unknown_stock(v.asset_holding_return, 0.0),
                                                                  v.dates, "sws"),
                 lambda f, v: industries(v, v.shifted_asset_weight),
                 rf"^classify_by_industry: no sws industry for {UNKNOWN_STOCK}", id="stock without an industry"),
    pytest.param(lambda f, v: bond_campisi_analysis(f.weights.drop(AssetType.BOND, level="asset_type"),
                                                    v.portfolio_daily_return, bf.BENCHMARK),
                 lambda f, v: bond_campisi_analysis(f.weights, v.portfolio_daily_return, bf.BENCHMARK),
                 r"^bond_campisi_analysis: daily_weights hold no row of asset type 'bond'",
                 id="Campisi without bonds"),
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
