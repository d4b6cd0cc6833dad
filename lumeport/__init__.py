"""Stand-in market-data client.

Serves the calls the library makes, with the shapes it relies on, from a
store: the generated sample market (SQLite, path from the setting
NORVANE_SAMPLE_MARKET) or an in-memory store that tests fill. Dates come back
as midnight ``pandas.Timestamp`` values. Every call reads the store in force at
that moment and returns new objects.
"""

from lumeport import _calendar
from lumeport._exchange import (all_instruments, get_dividend, get_price, get_split, index_weights,
                                instruments)
from lumeport._factor import get_factor_return, get_loadings
from lumeport._rates import get_yield_curve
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


from lumeport import bond, client, convertible, fund  # noqa: E402  (namespaces read the functions above)

__all__ = [
    "MemoryStore", "SqliteStore", "StoreError", "current_store", "use_store", "using",
    "is_trading_date", "get_previous_trading_date", "get_next_trading_date", "get_trading_dates",
    "all_instruments", "instruments", "index_weights", "get_price", "get_split", "get_dividend",
    "get_loadings", "get_factor_return", "get_yield_curve",
    "bond", "client", "convertible", "fund",
]
