// help() texts of norvane.utils.framekit.
#pragma once

namespace framekit_doc {

// With three dates and `right` true, the slice from 1 to 3 keeps two and the insert at position 2
// puts the new date last; with `right` false, the slice from 0 to 2 is kept and the insert goes at
// 0. A single date would leave an empty slice, so that case builds a fresh index instead, which is
// why its name and freq follow a different rule.
inline constexpr const char* shift1_by_trading_date = R"(The dates moved by one trading date, by position.

With `right` true the result drops the first date and appends the trading
date after the last one; with `right` false it drops the last date and puts
the trading date before the first one in front. Only that edge date is asked
of the calendar: the dates in between are kept as given, never sorted. Used to
pass from the dates a return is earned on to the dates a weight is held on.

Args:
    dates: anything pandas.to_datetime reads as dates (a DatetimeIndex, a list
        of dates); not empty.
    exchange: True or False (numpy's too); the exchange calendar when true,
        else the interbank calendar.
    right: True or False (numpy's too); shift forward when true, backward
        when false.

Returns:
    pandas.DatetimeIndex of the same length: named "date" for a single date
    (with the input's freq), else keeping the input's name.

Raises:
    ValueError: a date is NaT or not a date, or the calendar has no date
        beyond the edge.
    IndexError: `dates` is empty.
    TypeError: `exchange` or `right` is no flag (the text "False", 0, None).
)";

// A single date is wrapped in a list first, because pandas.to_datetime turns a bare scalar into a
// Timestamp, not an index. The day readers run only as checks here: their results are dropped and
// pandas converts the original argument.
inline constexpr const char* convert_to_datetime_index = R"(Dates as a pandas.DatetimeIndex.

Args:
    dates: one date (str, datetime.date, datetime.datetime, pandas.Timestamp),
        giving an index of that one date; a DatetimeIndex, giving a copy; or
        anything else pandas.to_datetime reads, converted by it (a Series stays
        a Series).

Returns:
    pandas.DatetimeIndex (a new object), or what pandas.to_datetime gives.

Raises:
    Whatever pandas.to_datetime raises for values it cannot read as dates.
)";

// The value is wrapped in a one-element tuple and added to each label, so ("a", 1) with "x"
// becomes ("a", 1, "x"), and a value that is itself a tuple still fills one level.
inline constexpr const char* append_level_in_multi_index =
    R"(A MultiIndex with one more level, holding one value on every row.

Args:
    index: a MultiIndex (its labels are tuples); it is left unchanged.
    level_name: the new level's name; exactly a str, or None.
    level_value: the value of the new level on every row.

Returns:
    pandas.MultiIndex: the labels of `index` each extended by `level_value`,
    with the names of `index` followed by `level_name`.

Raises:
    TypeError: `level_name` is not a str, or `index` is not a MultiIndex (its
        labels are not tuples).
)";

// Labels are compared as sets, so they must be hashable. Labels [1, 2, 3] against [3, 1, 1, 2]
// give back `old` in its own order and length, and changes made to that result reach the caller's
// object. Against [1, 2, 4] the difference is {3, 4}, so the reindex drops 3 and adds 4.
inline constexpr const char* maybe_reindex =
    R"(`old` reindexed to `index`, unless it already has exactly those labels.

When the labels of `old` on the axis and `index` hold the same set of values
(order and repeats aside), `old` itself is returned; otherwise a reindex
without copying, rows or columns, with NaN where a label is new.

Args:
    old: a DataFrame (or a Series, rows only).
    index: the labels wanted (any iterable; an iterator is read once).
    axis: 0 (compared by equality) for the rows; anything else for the columns.

Returns:
    `old` itself, or the reindexed object.

Raises:
    ValueError: from pandas, when `old` has repeated labels and the sets differ.
)";

}  // namespace framekit_doc
