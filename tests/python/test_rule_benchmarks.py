"""One rule for benchmarks, at every entry that takes one: a type that is no
benchmark type or does not fit its detail, a public fund or a rate given for an
index, a cash return no account earns, an index of the wrong kind for the
analysis (a stock index for the bond factors, a bond index for the stock
factors or a stock industry standard) are each refused or told in the same
words wherever they are made; each valid twin says nothing. A single bond is a
benchmark of its own: its return is the bond's own, in every entry, and it is
its own single constituent. On a balanced fund of the sample market over
November and December 2023."""

import re
import sys
from decimal import Decimal
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from norvane.analysis import benchmark, classification, gainsplit
from norvane.analysis.bond_factor import attribution as bond_factor
from norvane.analysis.linking import linking_coef
from norvane.analysis.bond_factor.attribution import multiperiod_bond_factor_attribution
from norvane.analysis.campisi import benchstore as campisi_store
from norvane.analysis.campisi import campisi
from norvane.analysis.campisi.analysis import bond_campisi_analysis
from norvane.analysis.fundview import Fundview, checked_benchmark_info, get_fundview_from_context
from norvane.analysis.fundview import prepare_virtual_holding
from norvane.analysis.stock_factor import benchstore
from norvane.const import AssetType
from norvane.exceptions import InvalidInput
from norvane.marketdata import gainfeed
from norvane.utils.framekit import shift1_by_trading_date

from helpers import Refused, mistake_table

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402

STOCK_INDEX, BOND_INDEX = bf.STOCK_INDEX, bf.BOND_INDEX
BONDS = ["220010.IB", "175507.XSHG"]      # an interbank bond and an exchange bond, valued on every date
PUBLIC_FUND, RATE = "009001", "SHIBOR3M"
STOCK = "600100.XSHG"
# Ids the registry knows as no index: each is refused as an index in every entry, its own return never taken.
NO_INDEX = {PUBLIC_FUND: "a public fund", bf.ETF: "an exchange-traded fund", STOCK: "a stock"}
TYPES = r"the types are 'index', 'mixed_index', 'yield_rate', 'cash'"


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund("2023-11-01", "2023-12-29")
    return built, built.view()


def info(kind, detail):
    return {"type": kind, "detail": detail}


def bond_weights(holdings):
    return holdings.xs(AssetType.BOND, level="asset_type").swaplevel().sort_index()


# ---- every entry that takes a benchmark, each a call (f, v, type, detail) ------------------------

# Entries given a description: its mistakes are the description's format error.
DESCRIBED = {
    "Fundview": lambda f, v, t, d: Fundview(f.weights, info(t, d)),
    "checked_benchmark_info": lambda f, v, t, d: checked_benchmark_info(info(t, d)),
    "get_fundview_from_context": lambda f, v, t, d: get_fundview_from_context(f.weights, info(t, d)),
    "bond_campisi_analysis": lambda f, v, t, d: bond_campisi_analysis(f.weights, None, info(t, d)),
}
# Entries given a type and a detail, with their names of the two.
GIVEN = {
    "get_benchmark_daily_return": (lambda f, v, t, d: benchmark.get_benchmark_daily_return(t, d, v.dates),
                                   "benchmark_type", "benchmark_detail"),
    "get_benchmark_daily_holding_return": (
        lambda f, v, t, d: benchmark.get_benchmark_daily_holding_return(t, d, v.dates),
        "benchmark_type", "benchmark_detail"),
    "get_benchmark_weights": (lambda f, v, t, d: benchmark.get_benchmark_weights(t, d, f.closes),
                              "benchmark_type", "benchmark_detail"),
    "get_benchmark_category_weight_and_rtn": (
        lambda f, v, t, d: gainsplit.get_benchmark_category_weight_and_rtn(t, d, v.dates),
        "benchmark_type", "benchmark_detail"),
    "gainsplit_by_category_of_assets": (
        lambda f, v, t, d: gainsplit.gainsplit_by_category_of_assets(
            v.shifted_asset_weight, v.asset_holding_return, t, d, v.portfolio_daily_return,
            v.benchmark_daily_return, v.dates),
        "b_type", "b_detail"),
}
# Entries given one index id.
INDEX_IDS = {
    "get_index_weights": lambda f, v, oid: benchmark.get_index_weights(oid, f.closes),
    "get_index_holding_return": lambda f, v, oid: benchmark.get_index_holding_return(oid, v.dates),
}
# Where a cash benchmark is served, and whose argument its scale mistake names.
CASH_NAMED = {"Fundview": "Fundview: argument 'benchmark_info'",
              "checked_benchmark_info": "checked_benchmark_info: argument 'benchmark_info'",
              "get_fundview_from_context": "Fundview: argument 'benchmark_info'",
              "bond_campisi_analysis": "bond_campisi_analysis: argument 'benchmark_info'",
              "get_benchmark_daily_return": "get_benchmark_daily_return: argument 'benchmark_detail'",
              "get_benchmark_daily_holding_return": "get_benchmark_daily_holding_return: argument 'benchmark_detail'",
              "get_benchmark_category_weight_and_rtn":
                  "get_benchmark_category_weight_and_rtn: argument 'benchmark_detail'",
              "gainsplit_by_category_of_assets": "gainsplit_by_category_of_assets: argument 'b_detail'"}


def typed_entries():
    """Each entry that takes a type: (name, call, the refusal of a description's
    mistake or None, its type argument, its detail argument)."""
    for name, call in DESCRIBED.items():
        yield name, call, True, "benchmark_info", "benchmark_info"
    for name, (call, type_name, detail_name) in GIVEN.items():
        yield name, call, False, type_name, detail_name


def format_error():
    return Refused(InvalidInput, r"^基准格式有误: \{'type'")


def rule_cases():
    cases = []
    for name, call, described, type_name, detail_name in typed_entries():
        # The Campisi analysis explains a benchmark by its bonds: its index is a bond index.
        index = BOND_INDEX if name == "bond_campisi_analysis" else STOCK_INDEX

        def case(mistake, valid, words, rule):
            cases.append(pytest.param(lambda f, v, c=call, m=mistake: c(f, v, *m),
                                      lambda f, v, c=call, ok=valid: c(f, v, *ok), words, id=f"{rule}: {name}"))

        case(("indx", STOCK_INDEX), ("index", index),
             format_error() if described else Refused(NotImplementedError, rf"^indx\nArgument '{type_name}' is no "
                                                                          rf"benchmark type; {TYPES}$"),
             "an unknown type")
        case(("index", {STOCK_INDEX: 1.0}), ("mixed_index", {index: 1.0}),
             format_error() if described else Refused(
                 TypeError, rf"^Argument '{detail_name}' of a benchmark of type 'index' must be an index id \(a dict "
                            r"of index ids to weights is a 'mixed_index' one\), got dict"),
             "a mix given as an index")
        if name != "get_benchmark_weights":    # which serves no cash
            case(("cash", {STOCK_INDEX: 1.0}), ("mixed_index", {index: 1.0}),
                 format_error() if described else Refused(
                     TypeError, rf"^Argument '{detail_name}' of a benchmark of type 'cash' must be a number, got dict"),
                 "a mix given as cash")
            case(("cash", 0.02), ("cash", 0.0001),
                 rf"^{CASH_NAMED[name]} holds a cash benchmark earning 0.02 on every date, \+1.4e\+04 % over a year "
                 r"of 250 dates: no cash account earns that; the detail is one date's return, not an annual rate",
                 "an annual rate given as cash")
            # A rate that is no number would be every date's return.
            for rate, words in ((np.nan, r"is a missing value \(NaN\): a number is read there"),
                                (np.inf, r"is infinite \(inf\): a finite number is read there"),
                                (-np.inf, r"is infinite \(-inf\): a finite number is read there")):
                case(("cash", rate), ("cash", 0.0001), Refused(ValueError, rf"^Argument '{detail_name}' {words}$"),
                     f"a cash rate of {rate}")
            case(("cash", None), ("cash", 0.0), format_error() if described else Refused(
                TypeError, rf"^Argument '{detail_name}' of a benchmark of type 'cash' must be a number, got NoneType"),
                 "no cash rate")
        # A mix's weight is a finite real number, never the number a text spells.
        for weight, error, words in ((np.nan, ValueError, r"is missing \(NaN\): a weight is a finite share"),
                                     (np.inf, ValueError, r"is infinite: a weight is a finite share")):
            case(("mixed_index", {STOCK_INDEX: 0.6, BOND_INDEX: weight}),
                 ("mixed_index", {STOCK_INDEX: 0.6, BOND_INDEX: 0.4}),
                 Refused(error, rf"^Argument '{detail_name}': the weight of '{BOND_INDEX}' {words}"),
                 f"a mixed weight of {weight!r}")
        for oid, what in NO_INDEX.items():
            for kind, detail, valid in (("index", oid, index),
                                        ("mixed_index", {STOCK_INDEX: 0.6, oid: 0.4},
                                         {STOCK_INDEX: 0.6, BOND_INDEX: 0.4})):
                case((kind, detail), (kind, valid),
                     Refused(InvalidInput, rf"^基准格式有误: .*'{oid}' is {what}, not an index: "
                                           rf"an? '{kind}' benchmark"), f"{what} in an {kind} benchmark")
        for weight in ("0.4", Decimal("0.4")):
            case(("mixed_index", {STOCK_INDEX: 0.6, BOND_INDEX: weight}),
                 ("mixed_index", {STOCK_INDEX: 0.6, BOND_INDEX: 0.4}),
                 Refused(InvalidInput, rf"^基准格式有误: .*: the weight of '{BOND_INDEX}' is ") if described else
                 Refused(TypeError, rf"^Argument '{detail_name}': the weight of '{BOND_INDEX}' is \S+ "
                                    rf"{re.escape(repr(weight))}, no number"),
                 f"a mixed weight of {type(weight).__name__}")
        # get_benchmark_weights serves no rate either.
        case(("index", RATE), ("index", STOCK_INDEX) if name == "get_benchmark_weights" else ("yield_rate", RATE),
             Refused(InvalidInput, rf"^基准格式有误: .*'{RATE}' names a rate, a benchmark of its own \(\{{'type': "
                                   rf"'yield_rate', 'detail': '{RATE}'\}}\), not an index"),
             "a rate given as an index")
    for name, call in INDEX_IDS.items():
        for mistake, words in (*((oid, f"'{oid}' is {what}, not an index") for oid, what in NO_INDEX.items()),
                               (RATE, f"'{RATE}' names a rate")):
            cases.append(pytest.param(lambda f, v, c=call, m=mistake: c(f, v, m),
                                      lambda f, v, c=call: c(f, v, STOCK_INDEX),
                                      Refused(InvalidInput, rf"^基准格式有误: {mistake}: {words}"),
                                      id=f"{words}: {name}"))
    return cases


# ---- an index of the wrong kind for the analysis --------------------------------------------------

def bond_factors(f, v, index):
    return multiperiod_bond_factor_attribution(bond_weights(f.weights), v.portfolio_daily_return, index)


def index_holdings(index, dates):
    """An index held as a portfolio: its weights at the closes before the dates, moved onto them."""
    return prepare_virtual_holding(benchmark.get_benchmark_weights("index", index,
                                                                   shift1_by_trading_date(dates, right=False)))


def industries_of(index, dates):
    held = index_holdings(index, dates)
    return classification.classify_by_industry(held["weight"], held["return"], dates, "sws")


WRONG_KIND = [
    *[pytest.param(lambda f, v, i=index: bond_factors(f, v, i), lambda f, v: bond_factors(f, v, BOND_INDEX),
                   Refused(InvalidInput, rf"^基准格式有误: {index}: '{index}' is {what}, no bond index: Argument "
                                         r"'benchmark' of multiperiod_bond_factor_attribution is a bond index id"),
                   id=f"{what} for the bond factors")
      for index, what in ((STOCK_INDEX, "a stock index"), (PUBLIC_FUND, "a public fund"))],
    *[pytest.param(lambda f, v, e=entry: getattr(bond_factor, e)(STOCK_INDEX, v.dates[0], v.dates[4]),
                   lambda f, v, e=entry: getattr(bond_factor, e)(BOND_INDEX, v.dates[0], v.dates[4]),
                   Refused(InvalidInput, rf"^基准格式有误: {STOCK_INDEX}: '{STOCK_INDEX}' is a stock index, no bond "
                                         rf"index: Argument 'benchmark' of {entry} is a bond index id"),
                   id=f"a stock index for {entry}")
      for entry in ("calc_bond_index_attributions", "get_bond_index_attributions")],
    pytest.param(lambda f, v: bond_campisi_analysis(f.weights, None, info("index", STOCK_INDEX)),
                 lambda f, v: bond_campisi_analysis(f.weights, None, info("index", BOND_INDEX)),
                 Refused(InvalidInput, rf"^基准格式有误: {STOCK_INDEX}: '{STOCK_INDEX}' is a stock index, no bond index: "
                                       r"Argument 'benchmark_info' of bond_campisi_analysis is a bond index id"),
                 id="a stock index for the Campisi analysis"),
    # The same benchmark as a mix of one: read once, whatever its form. A mix with a bond side is answered.
    pytest.param(lambda f, v: bond_campisi_analysis(f.weights, None, info("mixed_index", {STOCK_INDEX: 1.0})),
                 lambda f, v: bond_campisi_analysis(f.weights, None, info("mixed_index", bf.BENCHMARK["detail"])),
                 Refused(InvalidInput, rf"^基准格式有误: {STOCK_INDEX}: '{STOCK_INDEX}' is a stock index, no bond index: "
                                       r"Argument 'benchmark_info' of bond_campisi_analysis is a bond index id"),
                 id="a mix of stock indexes alone for the Campisi analysis"),
    pytest.param(lambda f, v: campisi_store.get_index_attribution_terms("index", STOCK_INDEX, v.dates),
                 lambda f, v: campisi_store.get_index_attribution_terms("index", BOND_INDEX, v.dates),
                 Refused(InvalidInput, rf"^基准格式有误: {STOCK_INDEX}: '{STOCK_INDEX}' is no bond index nor bond \(its "
                                       r"asset type is 'index'\): the Campisi terms of a benchmark are those of its bonds"),
                 id="a stock index for the Campisi terms"),
    *[pytest.param(lambda f, v, i=index, g=getter: g(i, v.dates), lambda f, v, g=getter: g(STOCK_INDEX, v.dates),
                   rf"^{name}: argument 'order_book_id': no stock factor loadings of model {model} for '{index}' on 43 "
                   r"dates from 2023-11-01 to 2023-12-29; its exposures are 0.0 there \(likely cause: a bond index or "
                   r"a single bond as the benchmark: its members are bonds, not stocks\)$",
                   id=f"{index} for the stock factors, {model}")
      for index in (BOND_INDEX, BONDS[1])
      for name, getter, model in (("get_stock_index_factor_and_rtn", benchstore.get_stock_index_factor_and_rtn, "v1"),
                                  ("get_stock_index_factor_and_rtn_v2",
                                   benchstore.get_stock_index_factor_and_rtn_v2, "v2"))],
    pytest.param(lambda f, v: industries_of(BOND_INDEX, v.dates), lambda f, v: industries_of(STOCK_INDEX, v.dates),
                 r"^classify_by_industry: argument 'indv_day_weights': no industries of standard sws for '\d+\.IB', "
                 r".* and \d+ more on 43 dates from 2023-11-01 to 2023-12-29; their weight counts in 其他 there "
                 r"\(likely cause: holdings that are no stocks \(a bond index's members, say\)",
                 id="a bond index classified by stock industry"),
]

test_a_mistake_is_named_once, test_its_valid_twin_says_nothing = mistake_table(rule_cases() + WRONG_KIND)


def test_industry_brinson_against_a_bond_index_is_told_before_it_reads_all_in_other(fund):
    """The issue's own case: a bond index as the benchmark of a stock industry
    Brinson holds all of its weight in 其他, told where it is classified."""
    _, view = fund
    with pytest.warns(match="no industries of standard sws"):
        weights, _ = industries_of(BOND_INDEX, view.dates)
    assert weights.columns.tolist() == ["其他"] and np.allclose(weights["其他"], 1.0)


# ---- a single bond as the benchmark ------------------------------------------------------------

@pytest.mark.parametrize("bond", BONDS)
def test_a_single_bond_earns_its_own_return_in_every_entry(fund, bond):
    built, view = fund
    own = gainfeed.get_bond_daily_returns([bond], view.dates)[bond].rename("return")
    assert (own != 0.0).all()                  # valued on every date
    described = Fundview(built.bond_part(), info("index", bond))
    for got in (benchmark.get_benchmark_daily_return("index", bond, view.dates),
                benchmark.get_benchmark_daily_holding_return("index", bond, view.dates),
                benchmark.get_index_holding_return(bond, view.dates),
                benchmark.get_benchmark_daily_return("mixed_index", {bond: 1.0}, view.dates),
                described.benchmark_daily_return, described.benchmark_holding_return):
        pd.testing.assert_series_equal(got, own, check_names=False, check_freq=False)
    # Its own single constituent, at weight 1 on every close, in the bond category.
    weights = benchmark.get_benchmark_weights("index", bond, built.closes)
    assert weights.index.tolist() == [(c, bond, AssetType.BOND) for c in built.closes]
    assert (weights == 1.0).all()
    category_weights, category_returns = gainsplit.get_benchmark_category_weight_and_rtn("index", bond, view.dates)
    assert (category_weights["债券"] == 1.0).all() and np.allclose(category_returns["债券"], own)
    assert (category_weights.drop(columns="债券") == 0.0).all().all()


def test_a_single_bond_is_its_own_constituent_in_campisi(fund):
    built, view = fund
    bond = BONDS[0]
    report = bond_campisi_analysis(built.bond_part(), None, info("index", bond))
    own = gainfeed.get_bond_daily_returns([bond], view.dates)[bond]
    summary = report["attribution"]["campisi_summary"]
    # The benchmark earns the bond's compounded return, and its terms are those of the bond held alone.
    assert summary["benchmark"] == pytest.approx((1 + own).prod() - 1, abs=1e-12)
    terms = campisi_store.get_index_attribution_terms("index", bond, view.dates)
    alone, _ = campisi.calc_portfolio_attribution_terms(
        pd.DataFrame(1.0, index=shift1_by_trading_date(view.dates, right=False), columns=[bond]),
        last_return_date=view.dates[-1])
    alone.index = view.dates
    pd.testing.assert_frame_equal(terms["terms"], alone, check_names=False, check_freq=False)
    coupon = next(node for node in summary["children"][0]["children"] if node["factor"] == "coupon_return")
    assert coupon["benchmark"] > 0.0


def test_a_single_bond_is_its_own_constituent_in_the_bond_factors(fund):
    built, view = fund
    bond = BONDS[0]
    own = gainfeed.get_bond_daily_returns([bond], view.dates)[bond]
    report = bond_factors(built, view, bond)
    rows = {n["factor"]: n for n in report["bond_factor_attribution"]}
    # The benchmark's holding return is the bond's own, linked as the benchmark's daily returns are.
    linked = (own * linking_coef(own, own * 0.0)).sum()
    assert rows["holding_return"]["benchmark"] == pytest.approx(linked, rel=1e-9)
    assert report["spread_return_attribution"]["sector_credit"][-1]["benchmark_weight"] == pytest.approx(1.0)
