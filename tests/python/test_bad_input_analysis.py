"""Bad input on the analysis modules: each case names the call, the error class
and the argument its text must name; the caller's dates are never renamed,
refrequenced or reordered, whether the call fails or not."""

import pandas as pd
import pytest

from helpers import refuses_by_name

from norvane.analysis import benchmark, classification, fundview
from norvane.analysis.linking import linking_coef
from norvane.analysis.ratingrank import credit_sector_score
from norvane.analysis.tiltpick import bhb_attribution, calc_tiltpick_attribution

GOOD = ["2024-01-02", "2024-01-03", "2024-01-04"]
WITH_NAT = ["2024-01-02", None, "2024-01-03"]
DESCENDING = GOOD[::-1]
BOND_INDEX = "ZVB0001.INDX"


def holdings(dates):
    """Weights (or returns) of one stock on each date, on the three levels the groupings read."""
    index = pd.MultiIndex.from_product([pd.DatetimeIndex(dates), ["A"], ["stock"]],
                                       names=["date", "order_book_id", "asset_type"])
    return pd.Series(0.5, index=index)


def sides(dates):
    frame = pd.DataFrame({"x": 0.5}, index=pd.DatetimeIndex(dates))
    return frame, frame, frame, frame


@pytest.fixture
def bond_index(calendars):
    calendars.insert("bond_index_weights", [
        {"order_book_id": BOND_INDEX, "date": d, "constituent": c, "weight": w}
        for d, c, w in (("2024-01-02", "B1", .6), ("2024-01-02", "B2", .4), ("2024-01-03", "B1", 1.0))])
    return calendars


CASES = [
    # a bare text where a list of ids belongs, and ids that are no text
    ("nation industries, a text", GOOD, lambda d: classification.get_industry_for_nation("000001.XSHE"),
     TypeError, "order_book_ids"),
    ("futures varieties, a text", GOOD, lambda d: classification.get_industry_for_futures("IF2401"), TypeError,
     "order_book_ids"),
    ("bond sectors, a text", GOOD, lambda d: classification.get_bond_sector("B1"), TypeError, "order_book_ids"),
    ("nation industries, a number", GOOD, lambda d: classification.get_industry_for_nation([1]), TypeError,
     "order_book_ids"),
    # missing and descending dates
    ("asset-type grouping, NaT", WITH_NAT,
     lambda d: classification.classify_by_asset_type(holdings(GOOD), holdings(GOOD), d), ValueError,
     "concerned_dates"),
    ("stock industries, NaT", WITH_NAT,
     lambda d: classification.classify_by_industry(holdings(GOOD), holdings(GOOD), d, "sws"), ValueError,
     "concerned_dates"),
    ("asset-class grouping, NaT", WITH_NAT,
     lambda d: classification.classify_by_industry(holdings(GOOD), holdings(GOOD), d, "asset_class"), ValueError,
     "concerned_dates"),
    ("index holding return, NaT", WITH_NAT, lambda d: benchmark.get_index_holding_return("000300.XSHG", d),
     ValueError, "dates"),
    ("index holding return, descending", DESCENDING,
     lambda d: benchmark.get_index_holding_return("000300.XSHG", d), ValueError, "dates"),
    ("benchmark return, NaT", WITH_NAT, lambda d: benchmark.get_benchmark_daily_return("cash", 0.0001, d),
     ValueError, "dates"),
    ("benchmark holding return, NaT", WITH_NAT,
     lambda d: benchmark.get_benchmark_daily_holding_return("index", "000300.XSHG", d), ValueError, "dates"),
    ("yield returns, descending", DESCENDING, lambda d: benchmark.get_yield_daily_returns("YIELD1Y", d),
     ValueError, "dates"),
    ("bond index returns, descending", DESCENDING, lambda d: benchmark._get_index_returns(BOND_INDEX, d),
     ValueError, "dates"),
    ("index weights, NaT", WITH_NAT, lambda d: benchmark.get_index_weights(BOND_INDEX, d), ValueError, "dates"),
    ("virtual holdings, NaT", GOOD,
     lambda d: fundview.prepare_virtual_holding(holdings(WITH_NAT)), ValueError, "daily_weights"),
    # inputs outside the kernels' contracts
    ("linking, a list", GOOD, lambda d: linking_coef([0.01], pd.Series([0.0])), TypeError, "p_returns"),
    ("linking, texts", GOOD, lambda d: linking_coef(pd.Series([0.01], index=d[:1]), pd.Series(["0"], index=d[:1])),
     TypeError, "b_returns"),
    ("daily terms, texts", GOOD,
     lambda d: bhb_attribution(*sides(d)[:3], pd.DataFrame({"x": "a"}, index=d), pd.Series(1.0, index=d),
                               pd.Series(1.0, index=d)), TypeError, "b_sector_returns"),
    ("period terms, a list", GOOD,
     lambda d: calc_tiltpick_attribution(*sides(d), [1.0], pd.Series(1.0, index=d)), TypeError,
     "portfolio_linking"),
    ("rating score, a number", GOOD, lambda d: credit_sector_score(5), TypeError, "r"),
    ("benchmark description, a list", GOOD, lambda d: fundview.checked_benchmark_info([]), TypeError,
     "benchmark_info"),
    # valid calls: the caller's dates come back as they went in
    ("index weights of a bond index", GOOD, lambda d: benchmark.get_index_weights(BOND_INDEX, d), None, None),
    ("weights of a mixed benchmark", GOOD,
     lambda d: benchmark.get_benchmark_weights("mixed_index", {BOND_INDEX: 1.0}, d), None, None),
    ("linking on the caller's dates", GOOD, lambda d: linking_coef(pd.Series(0.01, index=d), pd.Series(0.0, index=d)),
     None, None),
]


@pytest.mark.parametrize("dates, call, error, name", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input(bond_index, dates, call, error, name):
    refuses_by_name(call, dates, error, name)
