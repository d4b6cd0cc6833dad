import math
import re

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.exceptions import DataWarning, MissingData, UnknownAssets
from norvane.marketdata import gainfeed

from helpers import data_warning, put_prices, put_valuations

D = pd.Timestamp
NAN = float("nan")
VALUATION_FIELDS = ["dirty_price_eod", "accrued_interest_intraday", "accrued_interest_eod", "residual_principal"]


@pytest.fixture
def calls(spy):
    """``calls("get_price", "bond.get_valuation", ...)`` spies on client functions by path."""
    def watch(*dotted):
        for name in dotted:
            log = spy(name)
        return log
    return watch


def days(*texts):
    return pd.DatetimeIndex([D(t) for t in texts])


def put_splits(market, *records):
    market.insert("splits", [{"order_book_id": o, "ex_dividend_date": d, "split_coefficient_from": a,
                              "split_coefficient_to": b} for o, d, a, b in records])


def put_dividends(market, *records):
    market.insert("dividends", [{"order_book_id": o, "ex_dividend_date": d, "dividend_cash_before_tax": cash,
                                 "round_lot": lot} for o, d, cash, lot in records])


# ---- exchange-traded assets ----------------------------------------------------

S = "000001.XSHE"


@pytest.mark.parametrize("closes, splits, dividends, expected", [
    pytest.param([10.0, 5.2], [("01-03", 10, 20)], [], [0.04], id="split"),
    pytest.param([10.0, 9.8], [], [("01-03", 3.0, 10)], [0.01], id="dividend"),
    pytest.param([10.0, 6.4], [("01-03", 10, 15)], [("01-03", 2.0, 10)], [-0.02], id="split and dividend"),
    pytest.param([10.0, 9.8], [], [("01-03", 2.0, 10), ("01-03", 1.0, 10)], [0.01], id="two dividends add"),
    pytest.param([10.0, 3.4], [("01-03", 10, 20), ("01-03", 10, 15)], [], [0.02], id="two splits compound"),
    pytest.param([10.0, 5.2, 2.7], [("01-03", 10, 20), ("01-04", 10, 20)], [], [0.04, 2.7 * 2 / 5.2 - 1],
                 id="consecutive splits restate the base once"),
    pytest.param([10.0, 5.2, 5.3], [("01-03", 10, 20)], [], [0.04, 5.3 / 5.2 - 1], id="day after a split"),
])
def test_equity_returns_on_ex_dates(calendars, closes, splits, dividends, expected):
    series = dict(zip(["2024-01-02", "2024-01-03", "2024-01-04"], closes))
    put_prices(calendars, {S: series})
    put_splits(calendars, *[(S, "2024-" + d, a, b) for d, a, b in splits])
    put_dividends(calendars, *[(S, "2024-" + d, c, lot) for d, c, lot in dividends])
    dates = days(*list(series)[1:])
    got = gainfeed.get_equity_daily_returns([S], dates)
    np.testing.assert_allclose(got[S].to_numpy(), expected, rtol=0, atol=1e-12)


def test_a_dividend_of_one_stock_leaves_the_others_gap_days_alone(calendars):
    # A is suspended on the 3rd; C is too, and pays on the day it trades again.
    put_prices(calendars, {
        "A": {"2024-01-02": 10.0, "2024-01-04": 10.2},
        "B": {"2024-01-02": 20.0, "2024-01-03": 20.0, "2024-01-04": 20.2},
        "C": {"2024-01-02": 10.0, "2024-01-04": 9.9},
    })
    put_dividends(calendars, ("B", "2024-01-04", 2.0, 10), ("C", "2024-01-04", 2.0, 10))
    got = gainfeed.get_equity_daily_returns(["A", "B", "C"], days("2024-01-03", "2024-01-04"))
    expected = pd.DataFrame({"A": [0.0, 0.02], "B": [0.0, 0.01 + 0.01], "C": [0.0, 0.01]},
                            index=pd.DatetimeIndex(days("2024-01-03", "2024-01-04"), name="date"))
    expected.columns.name = "order_book_id"
    pd.testing.assert_frame_equal(got, expected, atol=1e-12)


@pytest.mark.parametrize("ids, dates, rows, columns", [
    pytest.param(["B", "A"], ["2024-01-03", "2024-01-04"], ["2024-01-03", "2024-01-04"], ["A", "B"],
                 id="same ids keep the delivered order"),
    pytest.param(["B", "X", "A"], ["2024-01-03", "2024-01-04"], ["2024-01-03", "2024-01-04"], ["B", "X", "A"],
                 id="an id without prices: request order"),
    pytest.param(["A", "B"], ["2024-01-03", "2024-01-04", "2024-01-06"], ["2024-01-03", "2024-01-04", "2024-01-06"],
                 ["A", "B"], id="a non-trading date"),
])
def test_rows_and_columns_are_reindexed_only_where_the_labels_differ(calendars, ids, dates, rows, columns):
    put_prices(calendars, {"A": {"2024-01-02": 10.0, "2024-01-03": 10.1, "2024-01-04": 10.2},
                           "B": {"2024-01-02": 5.0, "2024-01-03": 5.0, "2024-01-04": 5.5}})
    with data_warning("^get_equity_daily_returns: argument 'order_book_ids': no close prices for 'X' on 2024-01-03, "
                      "2024-01-04; their returns are 0.0 there", expected="X" in ids):
        got = gainfeed.get_equity_daily_returns(ids, days(*dates))
    assert got.index.tolist() == [D(d) for d in rows] and got.index.name == "date"
    assert got.columns.tolist() == columns and got.columns.name == "order_book_id"
    assert not got.isna().any().any()
    if "X" in columns:
        assert (got["X"] == 0.0).all()
    if "2024-01-06" in dates:
        assert (got.loc[D("2024-01-06")] == 0.0).all()
    assert got.loc[D("2024-01-04"), "B"] == pytest.approx(0.1)


def test_a_skipped_trading_day_is_not_folded_into_the_next_date(calendars):
    put_prices(calendars, {"A": {"2024-01-02": 10.0, "2024-01-03": 11.0, "2024-01-04": 12.0, "2024-01-05": 12.6}})
    got = gainfeed.get_equity_daily_returns(["A"], days("2024-01-03", "2024-01-05"))
    assert got["A"].tolist() == pytest.approx([0.1, 0.05])


@pytest.mark.parametrize("getter, field", [
    (gainfeed.get_option_daily_returns, "close"),
    (gainfeed.get_future_daily_returns, "settlement"),
])
def test_options_and_futures_take_plain_changes(calendars, calls, getter, field):
    put_prices(calendars, {"F": {"2024-01-02": 100.0, "2024-01-04": 102.0}}, field=field)
    put_dividends(calendars, ("F", "2024-01-04", 30.0, 10))
    put_splits(calendars, ("F", "2024-01-04", 1, 2))
    log = calls("get_previous_trading_date", "get_price", "get_split", "get_dividend")
    dates = days("2024-01-03", "2024-01-04")
    got = getter(["F"], dates)
    assert got["F"].tolist() == pytest.approx([0.0, 0.02])
    assert log == [("get_previous_trading_date", (dates[0],), {}),
                   ("get_price", (["F"], D("2024-01-02"), dates[-1]),
                    {"fields": field, "expect_df": True, "adjust_type": "none"})]


@pytest.mark.parametrize("getter, field", [
    (gainfeed.get_equity_daily_returns, "close"),
    (gainfeed.get_option_daily_returns, "close"),
    (gainfeed.get_future_daily_returns, "settlement"),
])
@pytest.mark.parametrize("bad", [0.0, -10.1])
def test_a_price_of_0_or_below_is_missing_data_never_an_infinite_return(calendars, getter, field, bad):
    """A close of 0 is no price: a return measured from it would be infinite.
    Its day earns 0.0, told; the day after is measured from the close before."""
    put_prices(calendars, {"A": {"2024-01-02": 10.0, "2024-01-03": bad, "2024-01-04": 10.2},
                           "B": {"2024-01-02": 5.0, "2024-01-03": 5.0, "2024-01-04": 5.5}}, field=field)
    entry = getter.__name__
    kind = "settlement" if field == "settlement" else "close"
    with data_warning(f"^{entry}: argument 'order_book_ids': no {kind} prices for 'A' on 2024-01-03; their "
                      r"returns are 0.0 there \(likely cause: a price of 0 or below in the client's data"):
        got = getter(["A", "B"], days("2024-01-03", "2024-01-04"))
    assert got["A"].tolist() == pytest.approx([0.0, 0.02])
    assert got["B"].tolist() == pytest.approx([0.0, 0.1])


def test_equities_ask_for_splits_and_dividends_over_the_priced_window(calendars, calls):
    put_prices(calendars, {"A": {"2024-01-02": 10.0, "2024-01-03": 10.1, "2024-01-04": 10.2}})
    log = calls("get_previous_trading_date", "get_price", "get_split", "get_dividend")
    with data_warning("no close prices for 'A', 'X' on 2024-01-03, 2024-01-04, 2024-01-05"):   # A: none on the 5th
        gainfeed.get_equity_daily_returns(["A", "X"], days("2024-01-03", "2024-01-04", "2024-01-05"))
    assert log.names() == ["get_previous_trading_date", "get_price", "get_split", "get_dividend"]
    for _, args, _ in log[2:]:
        assert args[0].tolist() == ["A"] and args[1:] == (D("2024-01-03"), D("2024-01-04"))


def test_a_refused_split_request_keeps_the_dividend(calendars, monkeypatch):
    put_prices(calendars, {S: {"2024-01-02": 10.0, "2024-01-03": 6.4}})
    put_dividends(calendars, (S, "2024-01-03", 2.0, 10))

    def refuse(*args):
        raise ValueError("no splits here")
    monkeypatch.setattr(lumeport, "get_split", refuse)
    got = gainfeed.get_equity_daily_returns([S], days("2024-01-03"))
    assert got[S].tolist() == pytest.approx([6.4 / 10 - 1 + 0.2 / 10])


def test_a_lone_non_trading_date_gives_zeros_without_corporate_actions(calendars, calls):
    put_prices(calendars, {"A": {"2024-01-05": 10.0}})
    log = calls("get_split", "get_dividend")
    got = gainfeed.get_equity_daily_returns(["A"], days("2024-01-06"))
    assert got.to_dict() == {"A": {D("2024-01-06"): 0.0}} and log == []


def test_no_dates_no_request(calendars, calls):
    log = calls("get_previous_trading_date", "get_price")
    with pytest.raises(ValueError, match="^Argument 'dates' is empty"):
        gainfeed.get_equity_daily_returns(["A"], pd.DatetimeIndex([]))
    assert log == []


@pytest.mark.parametrize("dates", [days("2024-01-03"), days("2023-06-01")], ids=["no price", "before the calendar"])
def test_no_prices_is_missing_data_with_the_callers_objects(calendars, dates):
    ids = ["A"]
    with pytest.raises(MissingData) as err:
        gainfeed.get_future_daily_returns(ids, dates)
    assert err.value.label == "日收益率"
    assert err.value.order_book_ids is ids and err.value.dates is dates


def test_not_found_behave_takes_dates_first_and_reports_ids_first():
    with pytest.raises(MissingData) as err:
        gainfeed._not_found_behave(dates=["d"], order_book_ids=["i"])
    assert err.value.args == ("日收益率", ["i"], ["d"])


def test_arguments_are_left_as_they_were(calendars):
    put_prices(calendars, {S: {"2024-01-02": 10.0, "2024-01-03": 5.2}, "B": {"2024-01-03": 1.0}})
    put_splits(calendars, (S, "2024-01-03", 10, 20))
    dates = days("2024-01-03")
    ids = [S, "B"]
    with data_warning("no close prices for 'B' on 2024-01-02"):   # no close before its first
        gainfeed.get_equity_daily_returns(ids, dates)
    assert dates.name is None and ids == [S, "B"]
    price = pd.DataFrame({S: [10.0, 5.2]}, index=days("2024-01-02", "2024-01-03"))
    before = price.copy()
    assert gainfeed._adjust_daily_return(price)[S].tolist() == pytest.approx([0.04])
    pd.testing.assert_frame_equal(price, before)


# ---- bonds -------------------------------------------------------------------

B1, B2, B3 = "200006.IB", "2280044.IB", "019640.XSHG"


@pytest.mark.parametrize("base, today, expected", [
    pytest.param(("2024-01-02", 101.00, 1.00, 1.01, 100), ("2024-01-03", 101.05, 1.01, 1.02, 100), 0.05 / 101,
                 id="ordinary day"),
    pytest.param(("2024-01-02", 103.00, 2.94, 2.95, 100), ("2024-01-03", 100.20, 0.00, 0.01, 100),
                 (100.20 + 2.95 - 103.00) / 103.00, id="coupon on the next day"),
    pytest.param(("2024-01-05", 103.00, 2.89, 2.90, 100), ("2024-01-08", 100.30, 0.01, 0.02, 100),
                 (100.30 + 2.91 - 103.00) / 103.00, id="coupon across a weekend"),
    pytest.param(("2024-01-02", 101.00, 1.00, 1.01, 100), ("2024-01-03", 81.00, 1.01, 1.02, 80),
                 (81.00 + 20 - 101.00) / 101.00, id="principal repaid"),
    pytest.param(("2024-01-02", 0.0, 1.00, 1.01, 100), ("2024-01-03", 101.05, 1.01, 1.02, 100), 0.0,
                 id="zero base: missing, not infinite"),
])
def test_bond_holding_returns_worked_by_hand(calendars, base, today, expected):
    put_valuations(calendars, [(B1,) + base, (B1,) + today])
    with data_warning(f"no ChinaBond valuations for '{B1}'", expected=base[1] == 0.0):
        got = gainfeed.get_bond_daily_returns([B1], days(today[0]))
    assert got.loc[D(today[0]), B1] == pytest.approx(expected, abs=1e-15)
    assert np.isfinite(got.to_numpy()).all()


def test_bond_returns_hold_exactly_the_requested_dates_and_ids(calendars, calls):
    put_valuations(calendars, [
        (B1, "2024-01-02", 100.0, 0, 0.01, 100),       # the interbank day before the first date: the base
        (B1, "2024-01-03", 101.0, 0.01, 0.02, 100),
        (B1, "2024-01-03", 555.0, 0.01, 0.02, 100),    # repeated: the first delivered counts
        (B1, "2024-01-04", 102.01, 0.02, 0.03, 100),   # valued, not requested
        (B1, "2024-01-05", 103.0301, 0.03, 0.04, 100),
        (B2, "2024-01-03", 50.0, 0, 0.01, 100),        # no base before the window
        (B2, "2024-01-05", 51.0, 0.01, 0.02, 100),
    ])
    log = calls("bond.get_previous_trading_date", "bond.get_valuation")
    ids, dates = [B2, "999999.IB", B1], days("2024-01-03", "2024-01-05", "2024-01-08")
    with pytest.warns(DataWarning) as seen:
        got = gainfeed.get_bond_daily_returns(ids, dates)
    # B2 has no base on the 3rd; past the 5th, no bond has a valuation.
    assert sorted(str(w.message) for w in seen) == [
        f"get_bond_daily_returns: argument 'order_book_ids': no ChinaBond valuations for '{B2}', '999999.IB' on "
        f"2024-01-03, 2024-01-05; their returns are 0.0 there (likely causes: '{B2}': its data starts on 2024-01-05: "
        "held before it was listed or issued; '999999.IB': an id the client does not know: a typo, the other "
        "market's suffix, or an instrument of another kind than its asset type)",
        "get_bond_daily_returns: argument 'order_book_ids': no market data for any id held on 2024-01-08; every "
        "holding earns 0.0 there (likely cause: dates past the client's last day of data (2024-01-05))"]
    expected = pd.DataFrame({B2: [0.0, 0.02, 0.0], "999999.IB": 0.0, B1: [0.01, 0.01, 0.0]},
                            index=pd.DatetimeIndex(dates, name="date"))
    expected.columns.name = "order_book_id"
    pd.testing.assert_frame_equal(got, expected, atol=1e-12)
    assert log == [("bond.get_previous_trading_date", (dates[0],), {}),
                   ("bond.get_valuation", (ids, D("2024-01-02"), dates[-1]),
                    {"fields": VALUATION_FIELDS, "valuation_type": "short"})]
    with pytest.warns(DataWarning):
        pd.testing.assert_frame_equal(gainfeed.get_bond_daily_returns(ids, dates, with_payment=False), got)


def test_a_valuation_row_without_a_date_is_refused_by_name(calendars, monkeypatch):
    put_valuations(calendars, [(B1, "2024-01-02", 100.0, 0, 0.01, 100), (B1, "2024-01-03", 101.0, 0.01, 0.02, 100)])
    real = lumeport.bond.get_valuation

    def undated(*args, **kwargs):
        frame = real(*args, **kwargs)
        ids, dates = frame.index.get_level_values(0), frame.index.get_level_values(1)
        frame.index = pd.MultiIndex.from_arrays([ids, [pd.NaT, *dates[1:]]], names=frame.index.names)
        return frame
    monkeypatch.setattr(lumeport.bond, "get_valuation", undated)
    with pytest.raises(ValueError, match="'valuation dates' holds a missing date"):
        gainfeed.get_bond_daily_returns([B1], days("2024-01-03"))


def test_bond_returns_without_any_valuation_are_missing_data(calendars):
    ids, dates = [B1], days("2024-01-03")
    with pytest.raises(MissingData) as err:
        gainfeed.get_bond_daily_returns(ids, dates)
    assert err.value.args == ("日收益率", ids, dates)
    put_valuations(calendars, [(B1, "2024-01-03", 100.0, 0, 0, 100)])
    with pytest.raises(ValueError, match="^Argument 'dates' is empty"):
        gainfeed.get_bond_daily_returns(ids, pd.DatetimeIndex([]))


@pytest.mark.parametrize("oid, first, last, kinds", [
    ("1880190.IB", "2023-09-14", "2023-09-26", {"ordinary", "coupon and repayment"}),
    ("1980240.IB", "2023-10-12", "2023-10-18", {"ordinary", "repayment"}),
    ("200006.IB", "2023-05-17", "2023-05-25", {"ordinary", "coupon"}),   # the coupon falls on a Sunday
])
def test_bond_returns_on_the_sample_market(sample_store, oid, first, last, kinds):
    """Daily returns against the bond's valuations worked by hand."""
    with lumeport.using(sample_store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates(first, last))
        got = gainfeed.get_bond_daily_returns([oid], dates)[oid]
        v = lumeport.bond.get_valuation([oid], lumeport.bond.get_previous_trading_date(dates[0]), dates[-1],
                                        fields=VALUATION_FIELDS).loc[oid]
    seen = set()
    for day in dates:
        (prev_day, prev), (_, row) = list(v.loc[:day].iloc[-2:].iterrows())
        principal = prev.residual_principal - row.residual_principal
        coupon = 0.0
        if row.accrued_interest_eod <= prev.accrued_interest_eod:
            daily = row.accrued_interest_eod - row.accrued_interest_intraday
            coupon = prev.accrued_interest_eod + ((day - prev_day).days - 1) * daily - row.accrued_interest_intraday
        seen.add(" and ".join(k for k, on in (("coupon", coupon), ("repayment", principal)) if on) or "ordinary")
        by_hand = (row.dirty_price_eod + principal + coupon - prev.dirty_price_eod) / prev.dirty_price_eod
        assert got[day] == pytest.approx(by_hand, rel=1e-12, abs=1e-15), day
    assert seen == kinds


# ---- cash and public funds -----------------------------------------------------

@pytest.mark.parametrize("ids, dates, kwargs, value", [
    (["A", "B"], days("2024-01-02", "2024-01-03", "2024-01-04"), {}, 0.0),
    (["A", "B"], days("2024-01-02", "2024-01-03", "2024-01-04"), {"returns": 0.0002}, 0.0002),
    ([], days("2024-01-02", "2024-01-03", "2024-01-04"), {}, None),
    (["A", "A"], ["2024-01-02", "2024-01-03"], {}, 0.0),      # dates are not converted
])
def test_cash_returns_are_constant(ids, dates, kwargs, value):
    got = gainfeed.get_cash_daily_returns(ids, dates, **kwargs)
    assert got.index.tolist() == list(dates) and got.index.name == "date"
    assert got.columns.tolist() == ids and got.columns.name == "order_book_id"
    assert (got.to_numpy() == value).all()
    assert getattr(dates, "name", None) is None


DP, NV, NV2 = "009004", "009003", "009005"


@pytest.fixture
def funds(calendars):
    calendars.insert("funds", [
        {"order_book_id": DP, "type": "Money", "accrued_daily": 1.0},
        {"order_book_id": NV, "type": "Bond", "accrued_daily": 0.0},
        {"order_book_id": NV2, "type": "Bond", "accrued_daily": 0.0},
        {"order_book_id": "TWICE", "type": "Bond", "accrued_daily": 0.0},
        {"order_book_id": "TWICE", "type": "Bond", "accrued_daily": 0.0},
        {"order_book_id": "UNLIKE", "type": "Bond", "accrued_daily": 0.0},
        {"order_book_id": "UNLIKE", "type": "Money", "accrued_daily": 1.0},
        {"order_book_id": "BLANK"},                                        # every field missing
        {"order_book_id": "SILENT", "type": "Bond", "accrued_daily": 0.0},  # no values delivered
    ])
    calendars.insert("fund_navs", [
        {"order_book_id": DP, "date": d, "daily_profit": p} for d, p in (
            ("2024-01-04", 9.9), ("2024-01-05", 1.2), ("2024-01-06", 1.1), ("2024-01-07", 1.1),
            ("2024-01-08", 1.3), ("2024-01-09", 0.7))])
    calendars.insert("fund_navs", [
        {"order_book_id": NV, "date": d, "adjusted_net_value": v} for d, v in (
            ("2024-01-04", 1.00), ("2024-01-05", 1.01), ("2024-01-08", 1.02), ("2024-01-09", 1.0404),
            ("2024-01-10", None), ("2024-01-11", 1.0608))])
    calendars.insert("fund_navs", [
        {"order_book_id": "TWICE", "date": d, "adjusted_net_value": v} for d, v in (
            ("2024-01-05", 1.0), ("2024-01-08", 1.0), ("2024-01-09", 1.01), ("2024-01-10", 1.0302))])
    calendars.insert("fund_navs", [
        {"order_book_id": "UNLIKE", "date": "2024-01-05", "adjusted_net_value": 1.0},
        {"order_book_id": NV2, "date": "2024-01-09", "adjusted_net_value": 2.0},
        {"order_book_id": NV2, "date": "2024-01-10", "adjusted_net_value": 2.02}])
    return calendars


def test_public_fund_worked_examples(funds):
    """Daily profits of the days between two requested dates add up; net values
    are measured against the delivered day before."""
    got = gainfeed.get_public_fund_daily_returns([NV, DP], days("2024-01-05", "2024-01-08"))
    assert got.columns.tolist() == [DP, NV] and got.columns.name == "order_book_id" and got.index.name == "date"
    assert got[DP].tolist() == pytest.approx([0.00012, 0.00035])
    got = gainfeed.get_public_fund_daily_returns([NV], days("2024-01-05", "2024-01-09"))
    assert got[NV].tolist() == pytest.approx([0.01, 0.02])


@pytest.mark.parametrize("ids, columns", [
    ([DP, "UNKNOWN"], [DP]),
    ([DP, DP, NV], [NV]),                    # named twice: left out
    (["TWICE", NV], [NV, "TWICE"]),          # listed twice alike: one fund
    (["UNLIKE", NV], [NV]),                  # listed twice unlike: not told apart, left out
    ([DP, "BLANK"], [DP]),
    ([NV, "SILENT"], [NV]),
    ([NV2, DP, NV], [DP, NV, NV2]),          # daily-profit funds first, each group ascending
    ([DP, DP], f"{DP} is named more than once in order_book_ids$"),
    (["UNKNOWN", "BLANK", "UNLIKE"], "UNKNOWN is not in the list; BLANK is listed with every field missing; "
                                     "UNLIKE is listed more than once, with listings that differ$"),
    ([f"{NV}.OF"], rf"{NV}\.OF is not in the list \(the list holds {NV}, without the suffix\)$"),
    ([], "^order_book_ids holds no id$"),
])
def test_which_funds_get_a_column(funds, ids, columns):
    dates = days("2024-01-08", "2024-01-09", "2024-01-10")
    if isinstance(columns, str):    # refused, with what each id lacks beside the label
        with pytest.raises(UnknownAssets) as err:
            gainfeed.get_public_fund_daily_returns(ids, dates)
        assert err.value.order_book_ids is ids and err.value.label == "公募基金"
        [note] = err.value.__notes__
        assert re.search(columns, note), note
        return
    # The fund data end before the 10th: every call hears of it, and of each fund it leaves out.
    with pytest.warns(DataWarning) as seen:
        got = gainfeed.get_public_fund_daily_returns(ids, dates)
    assert got.columns.tolist() == columns
    assert not got.isna().any().any()
    left_out = [str(w.message) for w in seen if "they are left out of the result" in str(w.message)]
    assert sorted(i for i in set(ids) - set(columns) if any(f" for '{i}' on" in t for t in left_out)) == \
        sorted(set(ids) - set(columns))


def test_a_net_value_of_0_is_missing_data_never_an_infinite_return(funds):
    funds.insert("funds", [{"order_book_id": "009006", "type": "Bond", "accrued_daily": 0.0}])
    funds.insert("fund_navs", [{"order_book_id": "009006", "date": d, "adjusted_net_value": v}
                               for d, v in (("2024-01-05", 1.0), ("2024-01-08", 0.0), ("2024-01-09", 1.02))])
    with data_warning("^get_public_fund_daily_returns: argument 'order_book_ids': no adjusted net values for "
                      "'009006' on 2024-01-08; their returns are 0.0 there \\(likely cause: a price of 0 or below"):
        got = gainfeed.get_public_fund_daily_returns(["009006"], days("2024-01-08", "2024-01-09"))
    assert got["009006"].tolist() == pytest.approx([0.0, 0.02])


def test_net_values_over_gaps_and_a_late_first_value(funds):
    # NV2's first value is on the 9th and its last on the 10th; NV's gap on the 10th lies between two values.
    # The value missing after its last is the 11th's; before its first, the value of the day before the 9th.
    with pytest.warns(DataWarning) as seen:
        got = gainfeed.get_public_fund_daily_returns([NV, NV2], ["2024-01-09", "2024-01-10", "2024-01-11"])
    assert sorted(str(w.message).split(" (likely")[0] for w in seen) == [
        f"get_public_fund_daily_returns: argument 'order_book_ids': no adjusted net values for {NV2!r} on 2024-01-08; "
        "their returns of the trading day after are 0.0",
        f"get_public_fund_daily_returns: argument 'order_book_ids': no adjusted net values for {NV2!r} on 2024-01-11; "
        "their returns are 0.0 there"]
    assert got.index.equals(pd.DatetimeIndex(days("2024-01-09", "2024-01-10", "2024-01-11"), name="date"))
    assert got[NV].tolist() == pytest.approx([0.02, 0.0, 1.0608 / 1.0404 - 1])
    assert got[NV2].tolist() == pytest.approx([0.0, 0.01, 0.0])


def test_daily_profits_of_a_requested_date_alone(funds):
    got = gainfeed.get_public_fund_daily_returns([DP], days("2024-01-08", "2024-01-09"))
    assert got[DP].tolist() == pytest.approx([0.00013, 0.00007])
    with data_warning(f"no daily profits for '{DP}' on 2024-01-10"):
        got = gainfeed.get_public_fund_daily_returns([DP], days("2024-01-09", "2024-01-10"))
    assert got[DP].tolist() == pytest.approx([0.00007, 0.0])


@pytest.mark.parametrize("flags, daily_profit, net_value", [
    ({"A": True, "B": 0, "C": None, "D": NAN, "E": 2.0}, ["A", "D", "E"], ["B", "C"]),
    ({"B": False}, [], ["B"]),
])
def test_funds_are_split_by_the_truth_of_their_flag(calendars, monkeypatch, calls, flags, daily_profit, net_value):
    monkeypatch.setattr(lumeport.fund, "all_instruments", lambda: pd.DataFrame(
        {"order_book_id": list(flags), "type": "Money",
         "accrued_daily": pd.Series(list(flags.values()), dtype=object)}))
    monkeypatch.setattr(lumeport.fund, "get_nav", lambda ids, start, end, field, expect_df: pd.DataFrame(
        {field: 1.0}, index=pd.MultiIndex.from_product([list(ids), days("2024-01-08")])))
    log = calls("fund.get_nav", "get_previous_trading_date")
    ids = list(flags)[::-1]
    dates = days("2024-01-08")
    # The net values stand on the date alone, with none of the day before to measure from.
    with data_warning(f"no adjusted net values for {', '.join(map(repr, sorted(net_value)))} on 2024-01-05"):
        gainfeed.get_public_fund_daily_returns(ids, dates)
    asked = [(name, list(args[0]) if name == "fund.get_nav" else None) for name, args, _ in log]
    expected = [("fund.get_nav", daily_profit[::-1])] if daily_profit else []
    if net_value:
        expected += [("get_previous_trading_date", None), ("fund.get_nav", net_value[::-1])]
    assert asked == expected
    if daily_profit:
        assert log[0][1][1:] == (dates[0], dates[-1], "daily_profit") and log[0][2] == {"expect_df": True}
    if net_value:
        assert log[-1][1][1:] == (D("2024-01-05"), dates[-1], "adjusted_net_value")


def test_no_daily_profits_is_missing_data_before_any_net_value(funds, calls):
    funds.insert("funds", [{"order_book_id": "QUIET", "type": "Money", "accrued_daily": 1.0}])
    log = calls("fund.get_nav")
    dates = days("2024-01-08")
    with pytest.raises(MissingData) as err:
        gainfeed.get_public_fund_daily_returns([NV, "QUIET"], dates)
    assert err.value.label == "公募基金日收益率" and list(err.value.order_book_ids) == ["QUIET"]
    assert err.value.dates.equals(dates) and len(log) == 1
    with pytest.raises(MissingData) as err:
        gainfeed.get_public_fund_daily_returns(["SILENT"], dates)
    assert err.value.label == "公募基金净值" and list(err.value.order_book_ids) == ["SILENT"]


def test_documentation_texts():
    assert gainfeed.get_bond_daily_returns.__doc__ == " 获取债券收益率数据. "
    assert gainfeed.get_cash_daily_returns.__doc__ == "日收益率"
