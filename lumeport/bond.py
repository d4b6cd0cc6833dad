"""The interbank (bond) market namespace of the client."""

from lumeport import _calendar

_INTERBANK = "interbank"


def is_trading_date(date):
    return _calendar.is_trading_date(_INTERBANK, date)


def get_previous_trading_date(date, n=1):
    return _calendar.previous_trading_date(_INTERBANK, date, n)


def get_next_trading_date(date, n=1):
    return _calendar.next_trading_date(_INTERBANK, date, n)


def get_trading_dates(start_date, end_date):
    return _calendar.trading_dates(_INTERBANK, start_date, end_date)
