// help() texts of norvane.marketdata.tradedays.
#pragma once

namespace tradedays_doc {

// Holds the help texts of the trading-calendar functions, in pairs for the exchange and interbank
// calendars: a day test, a step back, a step forward and a range. The module attaches them when it
// registers the functions. The interbank day test is derived from two steps: with trading days
// Friday and Monday, Saturday steps back to Friday and forward to Monday, which differs from
// Saturday, so the answer is False; Monday takes the same path and comes back to itself, so it is
// True.
inline constexpr const char* is_bank_trading_date = R"(Whether `dt` is a trading date of the interbank market.

Args:
    dt: a date (str, date, datetime at midnight, pandas.Timestamp, numpy
        datetime64; one in a time zone is its wall-clock day), read as its
        day, which the client is asked about.

Returns:
    The result of comparing `dt` with the interbank trading date that follows
    the one before it: True on an interbank trading date, weekend make-up
    working days included.

Raises:
    TypeError: `dt` is a number (20240103 is no date).
    ValueError: `dt` is NaT, not a date or a date with a time of day.
)";

// Unlike the interbank test, this one is a single client call whose result is passed on
// unconverted, so the text promises no particular return type.
inline constexpr const char* is_exchange_trading_date = R"(Whether `dt` is a trading date of the exchanges.

Args:
    dt: a date (str, date, datetime at midnight, pandas.Timestamp, numpy
        datetime64; one in a time zone is its wall-clock day), read as its
        day, which the client is asked about.

Returns:
    The client's answer, as the client gives it.

Raises:
    TypeError: `dt` is a number (20240103 is no date).
    ValueError: `dt` is NaT, not a date or a date with a time of day.
)";

// With trading dates Thursday, Friday and Monday, a Sunday gives Friday for n = 1 and Thursday for
// n = 2, while Friday itself gives Thursday for n = 1. The binding defaults n to 1 and hands it on
// unchecked, so the text explains positive counts only.
inline constexpr const char* get_exchange_previous_trading_date =
    R"(The exchange trading date `n` trading dates before `dt`.

Args:
    dt: a date (str, date, datetime at midnight, pandas.Timestamp, numpy
        datetime64; one in a time zone is its wall-clock day), read as its
        day, which the client is asked about; it need not be a trading
        date.
    n: how many trading dates to step back (1: the last one strictly before `dt`).

Returns:
    datetime.datetime at midnight.

Raises:
    TypeError: `dt` is a number (20240103 is no date).
    ValueError: `dt` is NaT, not a date or a date with a time of day.
    The client's own error when the step leaves its calendar (ValueError from
    the stand-in client).
)";

// The mirror of the step back: with trading dates Friday, Monday and Tuesday, both Friday and
// Saturday give Monday for n = 1, and Tuesday for n = 2. The start day is never counted, even when
// it is a trading date.
inline constexpr const char* get_exchange_next_trading_date =
    R"(The exchange trading date `n` trading dates after `dt`.

Args:
    dt: a date (str, date, datetime at midnight, pandas.Timestamp, numpy
        datetime64; one in a time zone is its wall-clock day), read as its
        day, which the client is asked about; it need not be a trading
        date.
    n: how many trading dates to step forward (1: the first one strictly after `dt`).

Returns:
    datetime.datetime at midnight.

Raises:
    TypeError: `dt` is a number (20240103 is no date).
    ValueError: `dt` is NaT, not a date or a date with a time of day.
    The client's own error when the step leaves its calendar (ValueError from
    the stand-in client).
)";

// Both bounds are read before the client is asked, so a bad end date fails without a request. The
// binding converts the dates one by one and does not sort, so the ascending order is the client's
// own.
inline constexpr const char* get_exchange_trading_dates =
    R"(The exchange trading dates from `start_date` through `end_date`, both included.

Args:
    start_date, end_date: dates, each read as `dt` of the steps is.

Returns:
    list of datetime.datetime at midnight, ascending; empty when no trading
    date falls in the range.

Raises:
    TypeError: a bound is a number.
    ValueError: a bound is NaT, not a date or a date with a time of day.
)";

// A make-up working day counts as a step here but not on the exchange calendar. If Sunday is one,
// the Monday after it gives Sunday for n = 1, where the exchange function gives Friday.
inline constexpr const char* get_bank_previous_trading_date =
    R"(The interbank trading date `n` trading dates before `dt`.

The interbank calendar also trades the weekend make-up working days.

Args:
    dt: a date (str, date, datetime at midnight, pandas.Timestamp, numpy
        datetime64; one in a time zone is its wall-clock day), read as its
        day, which the client is asked about; it need not be a trading
        date.
    n: how many trading dates to step back (1: the last one strictly before `dt`).

Returns:
    datetime.datetime at midnight.

Raises:
    TypeError: `dt` is a number (20240103 is no date).
    ValueError: `dt` is NaT, not a date or a date with a time of day.
    The client's own error when the step leaves its calendar (ValueError from
    the stand-in client).
)";

// The same make-up Sunday is the answer for the Friday before it with n = 1, while the exchange
// step goes on to Monday. Results of the two calendars are therefore not interchangeable, even for
// equal arguments.
inline constexpr const char* get_bank_next_trading_date =
    R"(The interbank trading date `n` trading dates after `dt`.

The interbank calendar also trades the weekend make-up working days.

Args:
    dt: a date (str, date, datetime at midnight, pandas.Timestamp, numpy
        datetime64; one in a time zone is its wall-clock day), read as its
        day, which the client is asked about; it need not be a trading
        date.
    n: how many trading dates to step forward (1: the first one strictly after `dt`).

Returns:
    datetime.datetime at midnight.

Raises:
    TypeError: `dt` is a number (20240103 is no date).
    ValueError: `dt` is NaT, not a date or a date with a time of day.
    The client's own error when the step leaves its calendar (ValueError from
    the stand-in client).
)";

// Over a span with a make-up weekend day this list can hold dates that the exchange list lacks, so
// the two should not be matched by position.
inline constexpr const char* get_bank_trading_dates =
    R"(The interbank trading dates from `start_date` through `end_date`, both included.

Weekend make-up working days are interbank trading dates.

Args:
    start_date, end_date: dates, each read as `dt` of the steps is.

Returns:
    list of datetime.datetime at midnight, ascending.

Raises:
    TypeError: a bound is a number.
    ValueError: a bound is NaT, not a date or a date with a time of day.
)";

}  // namespace tradedays_doc
