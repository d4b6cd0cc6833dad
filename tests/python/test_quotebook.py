import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.exceptions import MissingData
from norvane.marketdata import quotebook

D = pd.Timestamp
NAN = np.nan


@pytest.fixture
def prices(calendars):
    """A: suspended on Tue 9 Jan, split 1:2 from Wed 10 Jan; B: every day; C: first trades on the 9th."""
    rows = {"A": {"05": 10.0, "08": 11.0, "10": 12.0},
            "B": {"05": 20.0, "08": 21.0, "09": 22.0, "10": 23.0},
            "C": {"09": 5.0, "10": 5.5}}
    calendars.insert("prices", [{"order_book_id": oid, "date": f"2024-01-{d}", "close": p, "settlement": p + 0.5}
                                for oid, series in rows.items() for d, p in series.items()])
    calendars.insert("ex_factors", [{"order_book_id": "A", "ex_date": "2024-01-10", "ex_cum_factor": 2.0}])
    return calendars


@pytest.fixture
def calls(spy):
    for name in ("get_trading_dates", "get_previous_trading_date", "get_price"):
        log = spy(lumeport, name)
    return log


def frame(columns, dates):
    out = pd.DataFrame(columns, index=pd.DatetimeIndex([D(f"2024-01-{d}") for d in dates], name="date"))
    out.columns.name = "order_book_id"
    return out


def test_a_weekend_first_date_takes_the_previous_trading_day(prices, calls):
    got = quotebook.get_equity_price(["B", "A", "X"], ["2024-01-06", "2024-01-07", "2024-01-08", "2024-01-09",
                                                       "2024-01-10"])
    expected = frame({"B": [20.0, 20.0, 21.0, 22.0, 23.0], "A": [10.0, 10.0, 11.0, 11.0, 24.0], "X": NAN},
                     ["06", "07", "08", "09", "10"])
    pd.testing.assert_frame_equal(got, expected)
    first = D("2024-01-06")
    assert calls == [("get_trading_dates", (first, first), {}),
                     ("get_previous_trading_date", (first,), {}),
                     ("get_price", (["B", "A", "X"], D("2024-01-05"), D("2024-01-10")),
                      {"fields": "close", "expect_df": True, "adjust_type": "post"})]


@pytest.mark.parametrize("getter, shift", [(quotebook.get_equity_price, 0.0), (quotebook.get_futures_price, 0.5)])
def test_a_trading_first_date_takes_its_own_prices_in_the_fetched_order(prices, calls, getter, shift):
    got = getter(["B", "A"], pd.DatetimeIndex(["2024-01-08", "2024-01-09"]))
    pd.testing.assert_frame_equal(got, frame({"A": [11.0 + shift] * 2, "B": [21.0 + shift, 22.0 + shift]},
                                             ["08", "09"]))
    assert [name for name, _, _ in calls] == ["get_trading_dates", "get_price"]


def test_without_prices_on_the_first_fetch_date_the_first_row_takes_the_earliest_ones(prices):
    got = quotebook.get_equity_price(["C", "Y"], ["2024-01-08", "2024-01-09", "2024-01-10"])
    pd.testing.assert_frame_equal(got, frame({"C": [5.0, 5.0, 5.5], "Y": NAN}, ["08", "09", "10"]))


def test_no_prices_is_missing_data_on_the_requested_dates(prices):
    ids = ["X"]
    with pytest.raises(MissingData) as err:
        quotebook.get_futures_price(ids, ["2024-01-06", "2024-01-08"])
    assert err.value.label == "价格数据" and err.value.order_book_ids is ids
    assert err.value.dates.equals(pd.DatetimeIndex(["2024-01-06", "2024-01-08"]))
    with pytest.raises(MissingData) as err:
        quotebook._not_found_behave(["d"], ["i"])
    assert err.value.args == ("价格数据", ["i"], ["d"])


def test_documentation_text():
    assert quotebook.get_futures_price.__doc__ == "价格"


@pytest.mark.parametrize("getter", [quotebook.get_equity_price, quotebook.get_futures_price,
                                    lambda ids, dates: quotebook._get_price(ids, dates, "close")])
def test_no_ids_answer_the_dates_without_columns_and_ask_nothing(prices, calls, getter):
    got = getter([], ["2024-01-06", "2024-01-08"])
    pd.testing.assert_frame_equal(got, frame({}, ["06", "08"]).astype(float))
    assert calls == []
