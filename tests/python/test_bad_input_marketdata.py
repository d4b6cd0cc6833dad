"""Bad input on the market-data modules: each case names the call, the error
class and the argument its text must name; the caller's dates are never
renamed, refrequenced or reordered, whether the call fails or not."""

import numpy as np
import pandas as pd
import pytest

from helpers import refuses_by_name

from norvane.exceptions import MissingData
from norvane.marketdata import basketmix, fixedinfo, gainfeed, quotebook, secmaster, sectorbook, tradedays
from norvane.utils import framekit

GOOD = ["2024-01-02", "2024-01-03", "2024-01-04"]
WITH_NAT = ["2024-01-02", None, "2024-01-03"]
DESCENDING = GOOD[::-1]


@pytest.fixture
def bond_index(calendars):
    calendars.insert("bond_index_weights", [
        {"order_book_id": "ZVB0001.INDX", "date": d, "constituent": c, "weight": w}
        for d, c, w in (("2024-01-02", "B1", .6), ("2024-01-02", "B2", .4), ("2024-01-03", "B1", 1.0))])
    return calendars


CASES = [
    # missing dates (NaT), refused by name before the client is asked
    ("equity returns, NaT", WITH_NAT, lambda d: gainfeed.get_equity_daily_returns(["A"], d), ValueError, "dates"),
    ("option returns, NaT", WITH_NAT, lambda d: gainfeed.get_option_daily_returns(["A"], d), ValueError, "dates"),
    ("future returns, NaT", WITH_NAT, lambda d: gainfeed.get_future_daily_returns(["A"], d), ValueError, "dates"),
    ("bond returns, NaT", WITH_NAT, lambda d: gainfeed.get_bond_daily_returns(["B"], d), ValueError, "dates"),
    ("fund returns, NaT", WITH_NAT, lambda d: gainfeed.get_public_fund_daily_returns(["F"], d), ValueError,
     "dates"),
    ("cash returns, NaT", WITH_NAT, lambda d: gainfeed.get_cash_daily_returns(["C"], d), ValueError, "dates"),
    ("equity prices, NaT", WITH_NAT, lambda d: quotebook.get_equity_price(["A"], d), ValueError, "dates"),
    ("futures prices, NaT", WITH_NAT, lambda d: quotebook.get_futures_price(["A"], d), ValueError, "dates"),
    ("treasury yield, NaT", WITH_NAT, lambda d: fixedinfo.get_treasury_bond_yield(d), ValueError, "dates"),
    ("stock index weights, NaT", WITH_NAT, lambda d: basketmix.get_stock_index_weight("000300.XSHG", d),
     ValueError, "concerned_dates"),
    ("bond index weights, NaT", WITH_NAT, lambda d: basketmix.get_bond_index_weight("ZVB0001.INDX", d),
     ValueError, "concerned_dates"),
    ("industries, NaT", WITH_NAT, lambda d: sectorbook.get_stock_industry(["A"], d, "sws"), ValueError, "dates"),
    ("trading-day shift, NaT", WITH_NAT, lambda d: framekit.shift1_by_trading_date(d), ValueError, "dates"),
    ("valuation bounds, NaT", GOOD, lambda d: fixedinfo.get_chinabond_valuation(["B"], ["ytm"], pd.NaT, d[-1]),
     ValueError, "start_date"),
    ("calendar, NaT", GOOD, lambda d: tradedays.get_exchange_previous_trading_date(pd.NaT), ValueError, "dt"),
    ("calendar span, NaN", GOOD, lambda d: tradedays.get_bank_trading_dates(d[0], float("nan")), ValueError,
     "end_date"),
    # a date pybind11 could not cast to a day
    ("one industry, NaT", GOOD, lambda d: sectorbook._one_industry({}, "A", pd.NaT), ValueError, "date"),
    ("one industry, an index", GOOD, lambda d: sectorbook._one_industry({}, "A", d), ValueError, "date"),
    # descending dates where the client is asked for the window first..last
    ("equity returns, descending", DESCENDING, lambda d: gainfeed.get_equity_daily_returns(["A"], d), ValueError,
     "dates"),
    ("bond returns, descending", DESCENDING, lambda d: gainfeed.get_bond_daily_returns(["B"], d), ValueError,
     "dates"),
    ("fund returns, descending", DESCENDING, lambda d: gainfeed.get_public_fund_daily_returns(["F"], d),
     ValueError, "dates"),
    ("prices, descending", DESCENDING, lambda d: quotebook.get_equity_price(["A"], d), ValueError, "dates"),
    ("treasury yield, descending", DESCENDING, lambda d: fixedinfo.get_treasury_bond_yield(d), ValueError,
     "dates"),
    # a bare text where ids belong, and ids that are no text
    ("instruments, a text", GOOD, lambda d: secmaster.get_instruments("000001.XSHE"), TypeError,
     "order_book_ids"),
    ("asset types, a text", GOOD, lambda d: secmaster.get_asset_types("000001.XSHE"), TypeError,
     "order_book_ids"),
    ("equity returns, a text", GOOD, lambda d: gainfeed.get_equity_daily_returns("A", d), TypeError,
     "order_book_ids"),
    ("equity returns, a number", GOOD, lambda d: gainfeed.get_equity_daily_returns([600000], d), TypeError,
     "order_book_ids"),
    ("bond returns, None", GOOD, lambda d: gainfeed.get_bond_daily_returns(["B", None], d), TypeError,
     "order_book_ids"),
    ("prices, NaN", GOOD, lambda d: quotebook.get_equity_price(["A", np.nan], d), TypeError, "order_book_ids"),
    ("valuations, a number", GOOD, lambda d: fixedinfo.get_chinabond_valuation([1], ["ytm"], d[0], d[-1]),
     TypeError, "bond_list"),
    # valid calls: the caller's dates come back as they went in
    ("bond index weights", GOOD, lambda d: basketmix.get_bond_index_weight("ZVB0001.INDX", d), None, None),
    ("cash returns", GOOD, lambda d: gainfeed.get_cash_daily_returns(["C"], d), None, None),
]


@pytest.mark.parametrize("dates, call, error, name", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input(bond_index, dates, call, error, name):
    refuses_by_name(call, dates, error, name)


def test_missing_data_with_a_missing_date_turns_into_text():
    dates = pd.DatetimeIndex(["2024-01-02", pd.NaT])
    for error in (MissingData("日收益率", ["A"], dates), MissingData("日收益率", ["A"], pd.NaT),
                  MissingData("日收益率", None, [pd.Timestamp("2024-01-02 09:30"), np.datetime64("NaT")])):
        assert "NaT" in str(error) and str(error).startswith("缺失日收益率")


def test_ids_out_of_a_numpy_array_are_texts(calendars):
    # numpy hands out its own str subclass: the client is asked, and finds nothing here.
    with pytest.raises(MissingData):
        gainfeed.get_equity_daily_returns(np.array(["A"]), pd.DatetimeIndex(GOOD))
