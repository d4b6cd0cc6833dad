"""Returns across the interbank market's weekend make-up days.

A move on a day the interbank market trades and the exchanges do not belongs
to the next analysis date: it must not be dropped with the day, and it is
measured over its own day and compounded into that date's return.
"""

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import benchmark
from norvane.marketdata import gainfeed

from helpers import put_valuations

D = pd.Timestamp
BOND = "200006.IB"
BOND_INDEX = "ZVB001.INDX"
FIELDS = ["dirty_price_eod", "accrued_interest_intraday", "accrued_interest_eod", "residual_principal"]
# In the `calendars` fixture, Sunday 2024-02-04 is an interbank-only day.
THU, FRI, SUN, MON = "2024-02-01", "2024-02-02", "2024-02-04", "2024-02-05"


@pytest.fixture
def log(spy):
    """Every calendar and valuation call the returns make, in order."""
    for owner, prefix in ((lumeport, ""), (lumeport.bond, "bond.")):
        for name in ("get_trading_dates", "get_previous_trading_date", "get_valuation", "get_index_valuation"):
            if hasattr(owner, name):
                calls = spy(owner, name, prefix + name)
    return calls


def put_bond_valuations(market, rows):
    put_valuations(market, [(BOND, d, dirty, ai_intraday, ai_eod, 100.0) for d, dirty, ai_intraday, ai_eod in rows])


@pytest.mark.parametrize("same_calendars, rows, expected, calendar_calls", [
    pytest.param(True, [(THU, 100.9, 0, 0), (FRI, 101.00, 0, 0), (MON, 101.10, 0, 0)], 0.10 / 101.00, 0,
                 id="identical calendars: the plain calls and result"),
    pytest.param(False, [(THU, 100.9, 0, 0), (FRI, 101.00, 0, 0), (SUN, 101.20, 0, 0), (MON, 101.10, 0, 0)],
                 0.10 / 101.00, 2, id="a make-up day's move enters Monday"),
    # Each interbank day measured by itself, the coupon rebuilt over its own day, then compounded.
    pytest.param(False, [(THU, 102.9, 2.88, 2.89), (FRI, 103.00, 2.89, 2.90), (SUN, 100.25, 0.00, 0.01),
                         (MON, 100.30, 0.01, 0.02)], (1 + (100.25 + 2.91 - 103.00) / 103.00) * (1 + 0.05 / 100.25) - 1,
                 2, id="a coupon paid on the make-up day enters Monday"),
])
def test_bond_returns_over_a_make_up_day(calendars, log, same_calendars, rows, expected, calendar_calls):
    if same_calendars:
        calendars.set_calendar("interbank", lumeport.get_trading_dates("2024-01-01", "2024-03-31"))
        log.clear()
    put_bond_valuations(calendars, rows)
    got = gainfeed.get_bond_daily_returns([BOND], pd.DatetimeIndex([D(FRI), D(MON)]))
    assert got.loc[D(MON), BOND] == pytest.approx(expected, abs=1e-15)
    assert got.loc[D(FRI), BOND] == pytest.approx(rows[1][1] / rows[0][1] - 1, abs=1e-15)
    assert log.names().count("get_trading_dates") + log.names().count("bond.get_trading_dates") == calendar_calls
    assert log.names().count("bond.get_valuation") == 1


@pytest.mark.parametrize("same_calendars, prices, expected, calendar_calls", [
    pytest.param(True, {THU: 99.0, FRI: 100.0, MON: 100.5}, 0.005, 0, id="identical calendars"),
    pytest.param(False, {THU: 99.0, FRI: 100.0, SUN: 101.0, MON: 100.5}, 0.005, 2,
                 id="a make-up day's move enters Monday"),
])
def test_bond_index_returns_over_a_make_up_day(calendars, log, same_calendars, prices, expected, calendar_calls):
    if same_calendars:
        calendars.set_calendar("interbank", lumeport.get_trading_dates("2024-01-01", "2024-03-31"))
        log.clear()
    calendars.insert("bond_index_valuations",
                     [{"order_book_id": BOND_INDEX, "date": d, "price_eod": p} for d, p in prices.items()])
    got = benchmark.get_benchmark_daily_return("index", BOND_INDEX, pd.DatetimeIndex([D(FRI), D(MON)]))
    assert got.tolist() == pytest.approx([100.0 / 99.0 - 1, expected], abs=1e-15)
    assert log.names().count("get_trading_dates") + log.names().count("bond.get_trading_dates") == calendar_calls


def test_a_make_up_day_before_the_first_date_is_the_base(calendars, log):
    # The interbank day before Monday is the Sunday itself: the first return runs from it.
    put_bond_valuations(calendars, [(SUN, 101.20, 0, 0), (MON, 101.10, 0, 0)])
    got = gainfeed.get_bond_daily_returns([BOND], pd.DatetimeIndex([D(MON)]))
    assert got.loc[D(MON), BOND] == pytest.approx(-0.10 / 101.20, abs=1e-15)
    assert "get_trading_dates" not in log


def test_bond_index_returns_compound_across_the_spring_festival_make_up_days(sample_store):
    with lumeport.using(sample_store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates("2023-01-16", "2023-02-10"))
        base = lumeport.bond.get_previous_trading_date(dates[0])
        prices = lumeport.bond.get_index_valuation(BOND_INDEX, start_date=base, end_date=dates[-1])["price_eod"]
        got = benchmark.get_benchmark_daily_return("index", BOND_INDEX, dates)
        assert (1 + got).prod() == pytest.approx(prices.iloc[-1] / prices.iloc[0], rel=1e-12)


def test_bond_returns_compound_across_the_spring_festival_make_up_days(sample_store):
    with lumeport.using(sample_store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates("2023-01-16", "2023-02-10"))
        base = lumeport.bond.get_previous_trading_date(dates[0])
        bank = lumeport.bond.get_trading_dates(base, dates[-1])
        assert {D("2023-01-28"), D("2023-01-29")} <= set(bank) - set(dates)
        ids = sample_store.select("bond_info", columns=["order_book_id"])["order_book_id"].tolist()
        val = lumeport.bond.get_valuation(ids, base, dates[-1], fields=FIELDS, valuation_type="short")
        val = val[~val.index.duplicated()]
        # Bonds valued every interbank day without coupon or repayment: their
        # returns must telescope to the change of the dirty price.
        quiet = [oid for oid, rows in val.groupby(level=0)
                 if len(rows) == len(bank) and rows["accrued_interest_eod"].is_monotonic_increasing
                 and rows["residual_principal"].nunique() == 1]
        assert len(quiet) >= 5
        got = gainfeed.get_bond_daily_returns(quiet, dates)
        dirty = val["dirty_price_eod"].unstack(0)
        np.testing.assert_allclose((1 + got).prod(), dirty.loc[dates[-1], quiet] / dirty.loc[base, quiet],
                                   rtol=1e-12)
