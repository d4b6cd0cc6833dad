import datetime as dt

import pandas as pd
import pytest

import lumeport
from norvane.marketdata import tradedays


def test_is_a_compiled_module():
    assert tradedays.__file__.endswith(".so")


@pytest.fixture
def recorder(monkeypatch):
    """Replaces the client's calendar operations with ones that log their arguments."""
    calls = []

    def fake(name, result):
        def op(*args, **kwargs):
            calls.append((name, args, kwargs))
            return result(*args) if callable(result) else result
        return op

    def install(target, name, result):
        monkeypatch.setattr(target, name, fake(name if target is lumeport else "bond." + name, result))

    return calls, install


DAY = pd.Timestamp("2024-01-10")


# The client is asked with the day read: a text, or a midnight in a zone, as its plain day.
@pytest.mark.parametrize("func, client_name, args, sent", [
    ("get_exchange_previous_trading_date", "get_previous_trading_date", ("2024-01-10",), (DAY, 1)),
    ("get_exchange_next_trading_date", "get_next_trading_date", ("2024-01-10", 2), (DAY, 2)),
    ("get_bank_previous_trading_date", "bond.get_previous_trading_date", ("2024-01-10",), (DAY, 1)),
    ("get_bank_next_trading_date", "bond.get_next_trading_date", (DAY.tz_localize("Asia/Shanghai"), 3), (DAY, 3)),
])
def test_steps_pass_date_and_count_positionally_and_return_midnight(recorder, func, client_name, args, sent):
    calls, install = recorder
    target = lumeport.bond if client_name.startswith("bond.") else lumeport
    # A time of day and a zone on the client's value are dropped.
    aware = pd.Timestamp("2024-01-11 15:30", tz="Asia/Shanghai")
    install(target, client_name.split(".")[-1], aware)
    got = getattr(tradedays, func)(*args)
    assert calls == [(client_name, sent, {})] and calls[0][1][0].tz is None
    assert type(got) is dt.datetime and got == dt.datetime(2024, 1, 11) and got.tzinfo is None


def test_keyword_arguments_and_bad_arity(calendars):
    assert tradedays.get_exchange_next_trading_date(dt="2024-02-08", n=1) == dt.datetime(2024, 2, 19)
    with pytest.raises(TypeError):
        tradedays.get_exchange_next_trading_date()
    with pytest.raises(TypeError):
        tradedays.get_exchange_trading_dates("2024-01-01", "2024-01-02", "2024-01-03")


def test_lists_convert_each_client_date_in_client_order(recorder):
    calls, install = recorder
    client_days = [dt.date(2024, 1, 5), pd.Timestamp("2024-01-03 09:00"), dt.datetime(2024, 1, 4, 23, 59)]
    install(lumeport, "get_trading_dates", client_days)
    install(lumeport.bond, "get_trading_dates", [])
    got = tradedays.get_exchange_trading_dates("2024-01-01", "2024-01-31")
    assert got == [dt.datetime(2024, 1, 5), dt.datetime(2024, 1, 3), dt.datetime(2024, 1, 4)]
    assert all(type(d) is dt.datetime for d in got)
    assert tradedays.get_bank_trading_dates("2024-01-01", "2024-01-31") == []
    assert [c[:2] for c in calls] == [("get_trading_dates", (pd.Timestamp("2024-01-01"), pd.Timestamp("2024-01-31"))),
                                      ("bond.get_trading_dates", (pd.Timestamp("2024-01-01"), pd.Timestamp("2024-01-31")))]


def test_exchange_test_returns_client_object_itself(recorder):
    _, install = recorder
    sentinel = object()
    install(lumeport, "is_trading_date", sentinel)
    assert tradedays.is_exchange_trading_date("2024-01-02") is sentinel


def test_bank_test_makes_two_one_argument_calls_previous_then_next(recorder):
    calls, install = recorder
    install(lumeport.bond, "get_previous_trading_date", pd.Timestamp("2024-02-08"))
    install(lumeport.bond, "get_next_trading_date", pd.Timestamp("2024-02-18"))
    assert tradedays.is_bank_trading_date(pd.Timestamp("2024-02-18")) is True
    assert calls == [
        ("bond.get_previous_trading_date", (pd.Timestamp("2024-02-18"),), {}),
        ("bond.get_next_trading_date", (pd.Timestamp("2024-02-08"),), {}),
    ]


@pytest.mark.parametrize("day, expected", [
    (pd.Timestamp("2024-02-18"), True),   # Sunday make-up day: interbank only
    (pd.Timestamp("2024-02-08"), True),
    (pd.Timestamp("2024-02-12"), False),  # exchange and interbank holiday
    (pd.Timestamp("2024-02-17"), False),  # Saturday
])
def test_bank_test_follows_the_interbank_calendar(calendars, day, expected):
    assert bool(tradedays.is_bank_trading_date(day)) is expected


@pytest.mark.filterwarnings("ignore:Comparison of Timestamp with datetime.date")
def test_bank_test_on_a_plain_date(calendars):
    assert tradedays.is_bank_trading_date(dt.date(2024, 2, 4))
    assert not tradedays.is_bank_trading_date(dt.date(2024, 2, 10))


def test_failures_reach_the_caller(recorder, calendars):
    _, install = recorder
    install(lumeport, "get_previous_trading_date", None)
    with pytest.raises(AttributeError):
        tradedays.get_exchange_previous_trading_date("2024-01-10")
    install(lumeport, "get_trading_dates", 42)
    with pytest.raises(TypeError):
        tradedays.get_exchange_trading_dates("2024-01-01", "2024-01-31")
    with pytest.raises(ValueError):  # before the calendar's first day
        tradedays.get_bank_previous_trading_date("2024-01-02")
