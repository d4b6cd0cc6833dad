"""Trading-calendar operations, shared by the exchange and interbank namespaces."""

import numpy as np
import pandas as pd

from lumeport._store import current_store


def to_day(value):
    """A date argument as a midnight timestamp; an int is read as yyyymmdd."""
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return pd.Timestamp(str(int(value)))
    ts = pd.Timestamp(value)
    if ts is pd.NaT:
        raise ValueError(f"not a date: {value!r}")
    if ts.tzinfo is not None:
        ts = ts.tz_localize(None)
    return ts.normalize()


def _days(market):
    return current_store().trading_dates(market)


def _step(n):
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
        raise ValueError(f"n must be a positive integer, got {n!r}")
    return int(n)


def is_trading_date(market, date):
    days = _days(market)
    day = to_day(date).to_datetime64()
    pos = np.searchsorted(days, day)
    return bool(pos < len(days) and days[pos] == day)


def previous_trading_date(market, date, n=1):
    days = _days(market)
    pos = np.searchsorted(days, to_day(date).to_datetime64(), side="left") - _step(n)
    if pos < 0:
        raise ValueError(f"no {market} trading date {n} day(s) before {date} in the calendar")
    return pd.Timestamp(days[pos])


def next_trading_date(market, date, n=1):
    days = _days(market)
    pos = np.searchsorted(days, to_day(date).to_datetime64(), side="right") + _step(n) - 1
    if pos >= len(days):
        raise ValueError(f"no {market} trading date {n} day(s) after {date} in the calendar")
    return pd.Timestamp(days[pos])


def trading_dates(market, start_date, end_date):
    store = current_store()
    days = store.trading_dates(market)
    lo = np.searchsorted(days, to_day(start_date).to_datetime64(), side="left")
    hi = np.searchsorted(days, to_day(end_date).to_datetime64(), side="right")
    # Boxing each day as a Timestamp costs more than the rest of the call: box
    # the calendar once per store content (Timestamps are immutable, so the
    # lists handed out may share them).
    boxed = store.memo("calendar_timestamps", market, lambda: list(pd.DatetimeIndex(days)))
    return boxed[lo:hi]
