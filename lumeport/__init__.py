"""Stand-in market-data client.

Serves the calls the library makes, with the shapes it relies on, from a
store: the generated sample market (SQLite, path from the setting
NORVANE_SAMPLE_MARKET) or an in-memory store that tests fill. Dates come back
as midnight ``pandas.Timestamp`` values.
"""

from lumeport import _calendar
from lumeport._store import MemoryStore, SqliteStore, StoreError, current_store, use_store, using

_EXCHANGE = "exchange"


def is_trading_date(date):
    return _calendar.is_trading_date(_EXCHANGE, date)


def get_previous_trading_date(date, n=1):
    return _calendar.previous_trading_date(_EXCHANGE, date, n)


def get_next_trading_date(date, n=1):
    return _calendar.next_trading_date(_EXCHANGE, date, n)


def get_trading_dates(start_date, end_date):
    return _calendar.trading_dates(_EXCHANGE, start_date, end_date)


from lumeport import bond  # noqa: E402  (namespaces read the functions above)

__all__ = [
    "MemoryStore", "SqliteStore", "StoreError", "current_store", "use_store", "using",
    "is_trading_date", "get_previous_trading_date", "get_next_trading_date", "get_trading_dates", "bond",
]
