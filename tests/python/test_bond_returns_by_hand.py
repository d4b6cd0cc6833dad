"""Bond returns worked by hand from the sample market's valuations and cash
flows, and the same figures in every model: a bond held to its final payments
(at maturity or called early), and a coupon paid the day after an interbank
make-up day. Each interbank valuation day is measured by itself (a coupon
rebuilt over that day) and the days are compounded onto the analysis date."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis.bond_factor.attribution import (daily_bond_factor_attribution_terms,
                                                      multiperiod_bond_factor_attribution)
from norvane.analysis.campisi import campisi
from norvane.analysis.campisi.analysis import bond_campisi_analysis
from norvane.analysis.fundview import Fundview
from norvane.analysis.linking import linking_coef
from norvane.marketdata import gainfeed
from norvane.utils.framekit import shift1_by_trading_date

from helpers import data_warning, holding_series

D = pd.Timestamp
FIELDS = ["dirty_price_eod", "accrued_interest_intraday", "accrued_interest_eod", "residual_principal",
          "clean_price"]
PAPER, COUPON_BOND, OTHER = "012480123.IB", "102100456.IB", "170018.IB"
INDEX = "ZVB003.INDX"
RATE_TERMS = ["interest_rate_return", "duration_return", "convexity_return", "higher_order_return",
              "spread_return", "change_return"] + [f"krd_{t}" for t in ("3m", "6m", "1y", "3y", "5y", "7y", "10y", "30y")]


def valuations(oid, start, end):
    return lumeport.bond.get_valuation([oid], start, end, fields=FIELDS).loc[oid]


def one_day(prev_day, prev, day, row):
    """A valuation day's holding return: the coupon rebuilt from the fall of the
    accrued interest over the calendar days since the row before."""
    coupon = 0.0
    if row.accrued_interest_eod <= prev.accrued_interest_eod:
        daily = row.accrued_interest_eod - row.accrued_interest_intraday
        coupon = prev.accrued_interest_eod + ((day - prev_day).days - 1) * daily - row.accrued_interest_intraday
    principal = prev.residual_principal - row.residual_principal
    return (row.dirty_price_eod + principal + coupon - prev.dirty_price_eod) / prev.dirty_price_eod


def interbank_returns(oid, start, end):
    """The bond's return over each interbank valuation day after `start` up to `end`."""
    v = valuations(oid, start, end)
    return pd.Series({day: one_day(p_day, p, day, row)
                      for (p_day, p), (day, row) in zip(v.iloc[:-1].iterrows(), v.iloc[1:].iterrows())},
                     dtype=float)


def final_payments(oid, after):
    flows = lumeport.bond.get_expected_cash_flow([oid]).loc[oid]
    return flows[flows.index > after].sum()


# ---- a bond held to its final payments ----------------------------------------------------

@pytest.mark.parametrize("oid, first, last, valued, lands", [
    pytest.param(PAPER, "2024-09-26", "2024-10-10", "2024-09-30", "2024-10-08",
                 id="short paper maturing on a holiday"),
    pytest.param("210005.IB", "2024-02-28", "2024-03-06", "2024-03-01", "2024-03-04",
                 id="a coupon bond maturing on a trading day"),
    pytest.param("249931.IB", "2024-09-11", "2024-09-20", "2024-09-14", "2024-09-18",
                 id="last valued on a make-up day, paid on a holiday"),
    pytest.param("1828018.IB", "2023-11-21", "2023-11-29", "2023-11-24", "2023-11-27",
                 id="called before its maturity"),
])
def test_a_bond_earns_its_final_payments_over_its_last_dirty_price(sample_market, spy, oid, first, last, valued,
                                                                   lands):
    dates = pd.DatetimeIndex(lumeport.get_trading_dates(first, last))
    asked = spy("bond.get_expected_cash_flow")
    # Held on after its last payment, it has no data, and says so from the day after.
    with data_warning(r"no ChinaBond valuations for '%s' on .*its data ends on %s" % (re.escape(oid), lands)):
        got = gainfeed.get_bond_daily_returns([oid], dates)[oid]
    assert asked.of("bond.get_expected_cash_flow") == [[oid]]
    # From the analysis date before: any make-up day's move, then the payments over the last dirty price.
    before = dates[dates.get_loc(D(lands)) - 1]
    v = valuations(oid, before, valued)
    moves = interbank_returns(oid, before, valued)
    by_hand = (1 + moves).prod() * final_payments(oid, D(valued))["total_payment"] / v.dirty_price_eod.iloc[-1] - 1
    assert got[D(lands)] == pytest.approx(by_hand, rel=1e-12)
    assert got[D(lands)] > 0
    assert (got[got.index > D(lands)] == 0.0).all()           # no data after its last payment
    if oid == PAPER:
        assert by_hand == pytest.approx(101.2649 / 101.2334 - 1, abs=1e-6)   # +0.031 %


def paper_by_hand():
    """The paper's payments over its last valuation: the whole return, the
    interest beyond the accrued interest and the principal beyond the clean
    price, each per unit of the last dirty price."""
    last = valuations(PAPER, "2024-09-30", "2024-09-30").iloc[0]
    paid = final_payments(PAPER, D("2024-09-30"))
    base = last.dirty_price_eod
    return [paid.total_payment / base - 1, (paid.interest - last.accrued_interest_eod) / base,
            (paid.principal - last.clean_price) / base]


@pytest.fixture(scope="module")
def held_to_maturity(whole_sample_market):
    """A bond fund holding the short paper up to the close before it matures,
    with cash for the rest."""
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-09-23", "2024-10-15"), name="date")
    rows = []
    for day in shift1_by_trading_date(dates, right=False):
        paper = 0.3 if day <= D("2024-09-30") else 0.0
        rows += [(day, PAPER, "bond", paper), (day, COUPON_BOND, "bond", 0.4), (day, OTHER, "bond", 0.25),
                 (day, "CNY", "cash", 0.35 - paper)]
    weights = holding_series([r for r in rows if r[3]], name="weight", sort=True)
    fv = Fundview(weights, {"type": "index", "detail": INDEX})
    return weights, fv


def test_fundview_earns_the_payments_of_the_paper(held_to_maturity):
    weights, fv = held_to_maturity
    paper = fv.asset_holding_return.xs(PAPER, level="order_book_id").droplevel("asset_type")
    assert paper[D("2024-10-08")] == pytest.approx(paper_by_hand()[0], rel=1e-12)
    assert D("2024-10-09") not in paper.index                 # not held after it paid


def test_campisi_books_the_payments_as_coupon_and_pull_to_par(held_to_maturity):
    weights, fv = held_to_maturity
    w = pd.DataFrame({PAPER: [1.0, 1.0, 0.0]}, index=pd.DatetimeIndex(["2024-09-27", "2024-09-30", "2024-10-08"]))
    terms, _ = campisi.calc_portfolio_attribution_terms(w)
    day = terms.loc[D("2024-10-08")]
    booked = day[["income_return", "coupon_return", "premium_discount_return"]].tolist()
    assert booked == pytest.approx(paper_by_hand(), rel=1e-9)
    assert (day[["yield_curve_return", "shift_return", "twist_return", "spread_return"]] == 0).all()
    assert (terms.loc[D("2024-10-09")] == 0).all()

    report = bond_campisi_analysis(weights, None, fv.benchmark_info)["attribution"]["campisi_summary"]
    nodes = {n["factor"]: n for n in report["children"]}
    terms_sum = sum(nodes[k]["portfolio"] for k in ("income_return", "yield_curve_return", "spread_return",
                                                    "residual"))
    assert terms_sum == pytest.approx(report["portfolio"], abs=1e-15)
    bonds = fv.shifted_asset_weight.xs("bond", level="asset_type") * \
        fv.asset_holding_return.xs("bond", level="asset_type")
    assert report["portfolio"] == pytest.approx((1 + bonds.groupby(level="date").sum()).prod() - 1, rel=1e-12)
    assert abs(nodes["residual"]["portfolio"]) < 2e-5        # the payments leave nothing unexplained


def test_bond_factor_books_the_payments_as_coupon_and_carry(held_to_maturity):
    weights, fv = held_to_maturity
    terms = daily_bond_factor_attribution_terms([PAPER, OTHER], "2024-09-27", "2024-10-10")[0].loc[PAPER]
    day = terms.loc[D("2024-10-08")]
    booked = day[["holding_return", "coupon_return", "carry_return"]].tolist()
    assert booked == pytest.approx(paper_by_hand(), rel=1e-9)
    assert (day[RATE_TERMS] == 0).all() and day["residual_return"] == 0
    assert terms.index.max() == D("2024-10-08")               # no row after its last payment

    bonds = weights.xs("bond", level="asset_type").swaplevel().sort_index()
    result = multiperiod_bond_factor_attribution(bonds, fv.portfolio_daily_return, INDEX)
    rows = {n["factor"]: n for n in result["bond_factor_attribution"]}
    for side in ("portfolio", "benchmark"):
        terms_sum = sum(rows[k][side] for k in ("interest_rate_return", "coupon_return", "carry_return",
                                                "spread_return", "residual_return"))
        assert terms_sum == pytest.approx(rows["holding_return"][side], abs=1e-15), side
        rate = rows["interest_rate_return"]
        assert sum(c[side] for c in rate["children"]) == pytest.approx(rate[side], abs=1e-15), side


# ---- a coupon paid the day after a make-up day ----------------------------------------------

# 102100456.IB pays 3.2 on Monday 8 April 2024, the day after the make-up Sunday,
# its rate stepping up from 3.2 % to 3.7 %: over the whole span at Monday's
# accrual the coupon would read 3.2055753.
APRIL = ("2024-04-03", "2024-04-09")


@pytest.fixture(scope="module")
def april(whole_sample_market):
    dates = pd.DatetimeIndex(lumeport.get_trading_dates(*APRIL), name="date")
    assert list(dates) == [D("2024-04-03"), D("2024-04-08"), D("2024-04-09")]
    moves = interbank_returns(COUPON_BOND, lumeport.bond.get_previous_trading_date(dates[0]), dates[-1])
    assert D("2024-04-07") in moves.index                     # the make-up Sunday
    sunday, monday = moves[D("2024-04-07")], moves[D("2024-04-08")]
    by_hand = pd.Series([moves[dates[0]], (1 + sunday) * (1 + monday) - 1, moves[dates[2]]], index=dates)
    return dates, moves, by_hand


def test_the_bond_return_compounds_the_make_up_day(april, spy):
    dates, moves, by_hand = april
    asked = spy("bond.get_expected_cash_flow")
    got = gainfeed.get_bond_daily_returns([COUPON_BOND], dates)[COUPON_BOND]
    assert not asked                                          # valued to the end: no cash flows asked for
    np.testing.assert_allclose(got.to_numpy(), by_hand.to_numpy(), rtol=1e-12)
    assert got[D("2024-04-08")] == pytest.approx(0.00103433, abs=5e-9)


def test_both_models_see_the_compounded_return(april):
    dates, moves, by_hand = april
    closes = shift1_by_trading_date(dates, right=False)
    weights = holding_series([(d, COUPON_BOND, "bond", 1.0) for d in closes], name="weight")
    report = bond_campisi_analysis(weights, None, {"type": "index", "detail": INDEX})
    campisi_total = report["attribution"]["campisi_summary"]["portfolio"]
    assert campisi_total == pytest.approx((1 + by_hand).prod() - 1, rel=1e-12)

    # The bond factor model decomposes each interbank day by itself.
    terms = daily_bond_factor_attribution_terms([COUPON_BOND], *APRIL)[0].loc[COUPON_BOND]
    np.testing.assert_allclose(terms["holding_return"], moves[terms.index], rtol=1e-12)
    daily = pd.Series(by_hand.to_numpy(), index=dates)
    bonds = weights.droplevel("asset_type").swaplevel().sort_index()
    result = multiperiod_bond_factor_attribution(bonds, daily, INDEX)
    rows = {n["factor"]: n for n in result["bond_factor_attribution"]}
    # It adds the two days' returns where the compounding multiplies them: the
    # models differ by the linked cross term alone.
    cross = moves[D("2024-04-07")] * moves[D("2024-04-08")]
    coefficient = linking_coef(daily, daily * 0.0)[D("2024-04-08")]
    assert campisi_total - rows["holding_return"]["portfolio"] == pytest.approx(cross * coefficient, rel=1e-9)


# ---- a one-date period after a make-up day ------------------------------------------------------

# A bond part held over a make-up day into the Monday after it: the make-up
# day is the base of the Monday's returns, as of any first date.
PART = {COUPON_BOND: 0.4, OTHER: 0.35, "180004.IB": 0.25}


@pytest.mark.parametrize("monday, close, figure", [
    pytest.param("2024-02-05", "2024-02-02", 0.00165483, id="Mon 5 Feb 2024, after Sun 4 Feb"),
    pytest.param("2024-02-19", "2024-02-08", 0.00020439, id="Mon 19 Feb 2024, after the Spring Festival and Sun 18 Feb"),
    pytest.param("2024-04-08", "2024-04-03", 0.00142368, id="Mon 8 Apr 2024, a coupon paid the day after Sun 7 Apr"),
    pytest.param("2023-01-30", "2023-01-20", 0.00017060, id="Mon 30 Jan 2023, after Sat 28 and Sun 29 Jan"),
])
def test_a_one_date_period_after_a_make_up_day(whole_sample_market, monday, close, figure):
    base = lumeport.bond.get_previous_trading_date(monday)
    assert base not in lumeport.get_trading_dates(close, monday)     # a make-up day
    by_hand = sum(w * interbank_returns(oid, base, monday)[D(monday)] for oid, w in PART.items())
    weights = holding_series([(close, oid, "bond", w) for oid, w in PART.items()], name="weight")
    bonds = weights.droplevel("asset_type").swaplevel().sort_index()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        daily = Fundview(weights, {"type": "index", "detail": INDEX}).portfolio_daily_return
        result = multiperiod_bond_factor_attribution(bonds, daily, INDEX)
    assert daily.to_dict() == {D(monday): pytest.approx(by_hand, rel=1e-12)}
    assert by_hand == pytest.approx(figure, abs=5e-9)

    rows = {n["factor"]: n for n in result["bond_factor_attribution"]}
    assert rows["holding_return"]["portfolio"] == pytest.approx(by_hand, rel=1e-12)
    terms_sum = sum(rows[k]["portfolio"] for k in ("interest_rate_return", "coupon_return", "carry_return",
                                                   "spread_return", "residual_return"))
    assert terms_sum == pytest.approx(by_hand, abs=1e-15)
    assert rows["interest_rate_return"]["portfolio"] != 0.0 and rows["spread_return"]["portfolio"] != 0.0
    # The day's classes weigh the whole part, and its key-rate durations are
    # the holding's at the make-up day's close.
    total = result["spread_return_attribution"]["sector_credit"][-1]
    assert (total["portfolio_weight"], total["benchmark_weight"]) == (pytest.approx(1.0), pytest.approx(1.0))
    krd = daily_bond_factor_attribution_terms(list(PART), monday, monday)[2].xs(base, level="date")
    held = krd.mul(pd.Series(PART), axis=0).sum()
    reported = result["krd_attribution"]["krd_duration"]
    assert list(reported.values()) == pytest.approx(held.tolist(), rel=1e-12)


def test_key_rate_durations_of_a_period_starting_after_a_make_up_day(whole_sample_market):
    # The close before Monday is held over Sunday: Monday's durations are its at Sunday's close.
    days = pd.DatetimeIndex(["2024-02-19", "2024-02-20"], name="date")
    weights = holding_series([(d, oid, "bond", w) for d in ("2024-02-08", "2024-02-19") for oid, w in PART.items()],
                             name="weight")
    daily = Fundview(weights, {"type": "index", "detail": INDEX}).portfolio_daily_return
    assert daily.index.equals(days)
    result = multiperiod_bond_factor_attribution(weights.droplevel("asset_type").swaplevel().sort_index(), daily,
                                                 INDEX)
    krd = daily_bond_factor_attribution_terms(list(PART), days[0], days[-1])[2]
    closes = [krd.xs(d, level="date").mul(pd.Series(PART), axis=0).sum() for d in (D("2024-02-18"), days[0])]
    reported = result["krd_attribution"]["krd_duration"]
    assert list(reported.values()) == pytest.approx(((closes[0] + closes[1]) / 2).tolist(), rel=1e-12)
    assert result["spread_return_attribution"]["sector_credit"][-1]["portfolio_weight"] == pytest.approx(1.0)


def test_weights_past_the_period_are_no_dates_of_it(whole_sample_market):
    # A year's holdings with a month's report: the closes after the period
    # earn nothing in it, and must not weigh in its mean weights and durations.
    closes = lumeport.get_trading_dates("2024-02-29", "2024-03-29")
    weights = holding_series([(d, oid, "bond", w) for d in closes for oid, w in PART.items()], name="weight")
    daily = Fundview(weights, {"type": "index", "detail": INDEX}).portfolio_daily_return.loc[:"2024-03-15"]
    bonds = weights.droplevel("asset_type").swaplevel().sort_index()
    within = bonds[bonds.index.get_level_values("date") < daily.index[-1]]
    longer, exact = (multiperiod_bond_factor_attribution(w.copy(), daily, INDEX) for w in (bonds, within))
    assert longer == exact
    assert longer["spread_return_attribution"]["sector_credit"][-1]["portfolio_weight"] == pytest.approx(1.0)
