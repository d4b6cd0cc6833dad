"""Bond factor attribution across interbank-only days that fall on a weekday.

In this market the exchanges close on Wednesday 2024-01-10 while the interbank
market trades: the bonds move that day, and the move belongs to a portfolio
dated by the exchanges as much as a weekend make-up day's does.
"""

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import cache
from norvane.analysis.bond_factor import attribution

from test_bond_factor_daily_terms import FakeBuilder, fill_market, weights

D = pd.Timestamp
WED = D("2024-01-10")
INDEX = "ZVB901.INDX"
MIX = {"B1.IB": 0.5, "B2.IB": 0.3, "B3.IB": 0.2}
CALENDAR_CALLS = ("get_trading_dates", "bond.get_trading_dates", "bond.get_previous_trading_date",
                  "bond.get_next_trading_date")


def index_prices(market, days):
    """The index valued by its own weighted holding returns (weights of the day before)."""
    terms = attribution.calc_bond_index_attributions(INDEX, days[1], days[-1])[0]
    daily = terms["holding_return"].groupby(level="date").sum().reindex(days[1:], fill_value=0.0)
    prices = 100.0 * np.cumprod(np.r_[1.0, 1.0 + daily.to_numpy()])
    market.insert("bond_index_valuations", [{"order_book_id": INDEX, "date": d, "price_eod": p}
                                            for d, p in zip(days, prices)])


def bond_market(market, monkeypatch, exchange_closed):
    bank = pd.bdate_range("2024-01-02", "2024-02-29")
    market.set_calendar("interbank", bank)
    market.set_calendar("exchange", bank.difference(pd.DatetimeIndex(exchange_closed)))
    days = pd.to_datetime(lumeport.bond.get_trading_dates("2024-01-03", "2024-01-19"))
    fill_market(market, list(days))
    market.insert("bond_index_weights", [{"order_book_id": INDEX, "date": d, "constituent": b, "weight": w}
                                         for d in days for b, w in MIX.items()])
    FakeBuilder.made.clear()
    monkeypatch.setattr(attribution, "CashFlowBuilder", FakeBuilder, raising=False)
    monkeypatch.delenv(cache.URI_SETTING, raising=False)
    monkeypatch.delenv(cache.DB_SETTING, raising=False)
    index_prices(market, days)
    return market


@pytest.fixture
def wednesday(market, monkeypatch):
    """Three bonds and an index of them; the exchanges close on Wednesday 2024-01-10."""
    return bond_market(market, monkeypatch, [WED])


@pytest.fixture
def ordinary(market, monkeypatch):
    """The same market with one calendar for both."""
    return bond_market(market, monkeypatch, [])


def exchange_dated(start, end, plan=(("B1.IB", 0.6), ("B3.IB", 0.4))):
    """Weights at the close of each exchange trading day."""
    return weights([(b, d, w) for d in lumeport.get_trading_dates(start, end) for b, w in plan])


def test_the_day_the_exchanges_close_earns_the_bonds_move(wednesday):
    w = exchange_dated("2024-01-08", "2024-01-11")
    assert WED not in w.index.get_level_values("date")
    kept = w.copy()
    got = attribution.daily_holding_factor_attribution(w, "2024-01-09", "2024-01-11")
    pd.testing.assert_series_equal(w, kept)
    terms = attribution.daily_bond_factor_attribution_terms(["B1.IB", "B3.IB"], "2024-01-09", "2024-01-11")[0]
    # Tuesday's close is held over Wednesday: the day earns the bonds' move.
    for bond, weight in (("B1.IB", 0.6), ("B3.IB", 0.4)):
        move = terms.loc[(bond, WED), "holding_return"]
        assert move != 0.0
        assert got[0].loc[(bond, WED), "holding_return"] == pytest.approx(weight * move, rel=1e-14)
    # Exactly as weights that name the Wednesday with Tuesday's holding.
    tuesday = w.xs(D("2024-01-09"), level="date", drop_level=False)
    on_wed = tuesday.rename(index={D("2024-01-09"): WED}, level="date")
    named = attribution.daily_holding_factor_attribution(pd.concat([w, on_wed]).sort_index(), "2024-01-09",
                                                         "2024-01-11")
    for g, n in zip(got, named):
        pd.testing.assert_frame_equal(g, n, check_exact=True, check_freq=False)


def test_the_attribution_against_a_bond_index_links_the_day_into_the_next(wednesday):
    days = pd.to_datetime(lumeport.get_trading_dates("2024-01-08", "2024-01-12"))
    assert WED not in days
    w = exchange_dated("2024-01-05", "2024-01-11")
    terms = attribution.daily_holding_factor_attribution(w.copy(), days[0], days[-1])[0]
    daily = terms["holding_return"].groupby(level="date").sum()
    returns = ((1 + daily).groupby(days[days.searchsorted(daily.index)]).prod() - 1).reindex(days)
    report = attribution.multiperiod_bond_factor_attribution(w, returns, INDEX)
    holding = report["bond_factor_attribution"][0]
    assert holding["portfolio"] == pytest.approx((1 + returns).prod() - 1, abs=1e-6)
    index_growth = lumeport.bond.get_index_valuation(INDEX, "2024-01-05", "2024-01-12")["price_eod"]
    assert holding["benchmark"] == pytest.approx(index_growth.iloc[-1] / index_growth.iloc[0] - 1, abs=1e-6)
    spread = report["bond_factor_attribution"][4]
    assert sum(c["active"] for c in spread["children"]) == pytest.approx(spread["active"], abs=1e-12)


# The calendar calls of an ordinary period, each asked once: the portfolio's
# holdings, then what the index's weights and the benchmark's returns add.
PLAIN = ["bond.get_previous_trading_date", "bond.get_trading_dates", "bond.get_next_trading_date",
         "bond.get_previous_trading_date", "bond.get_previous_trading_date", "bond.get_trading_dates"]


@pytest.mark.parametrize("closed", [False, True], ids=["one calendar for both", "the exchanges closed on Wednesday"])
def test_the_exchange_calendar_is_asked_only_for_days_off_the_analysis_dates(market, monkeypatch, spy, closed):
    bond_market(market, monkeypatch, [WED] if closed else [])
    days = pd.to_datetime(lumeport.get_trading_dates("2024-01-08", "2024-01-12"))
    w = exchange_dated("2024-01-05", "2024-01-11")
    for name in CALENDAR_CALLS:
        log = spy(name)
    attribution.multiperiod_bond_factor_attribution(w, pd.Series(0.001, index=days), INDEX)
    if not closed:
        assert log.names() == PLAIN
        return
    asked = [args for name, args, _ in log if name == "get_trading_dates"]
    assert asked and all(first <= WED <= last for first, last in asked)
