// The one way in for dates: every requested date or index is converted here,
// and anything that is not a date (NaT, NaN, ±inf) is refused by name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// datetime.datetime at midnight of the value's year, month and day; AttributeError
// when the value has none.
NORVANE_BRIDGE_API py::object midnight_datetime(py::handle value);
NORVANE_BRIDGE_API py::object timestamp(py::handle value);

// The values as days since 1970-01-01; ValueError naming `name` for a NaT or
// anything pandas does not read as a date.
NORVANE_BRIDGE_API std::vector<std::int64_t> day_numbers(py::handle values, const char* name = "dates");
// The values as a new DatetimeIndex (never the caller's object), checked as above.
NORVANE_BRIDGE_API py::object requested_dates(py::handle values, const char* name = "dates");
// The same, for a caller that asks the client for the window from the first
// date to the last: dates out of ascending order (or repeated) are refused as such.
NORVANE_BRIDGE_API py::object requested_ascending_dates(py::handle values, const char* name = "dates");
// The values as a DatetimeIndex, checked as above (and for order when
// `ascending`): the caller's own object when it already is a tz-naive one, so
// that the services it is handed to see what the caller gave; a new index
// otherwise (date texts, say).
NORVANE_BRIDGE_API py::object as_dates(py::handle values, const char* name = "dates", bool ascending = false);
// One date as a midnight pandas.Timestamp, checked as above.
NORVANE_BRIDGE_API py::object requested_date(py::handle value, const char* name);
// The values as day numbers (as above), ascending and each once.
NORVANE_BRIDGE_API std::vector<std::int64_t> ascending_days(py::handle values, const char* name = "dates");
// A day number as a message shows it (yyyy-mm-dd), any day a civil date holds:
// also one whose midnight no pandas stamp reaches (1677-09-21).
NORVANE_BRIDGE_API std::string day_text(std::int64_t day);
// ValueError naming `name` unless the days ascend strictly.
NORVANE_BRIDGE_API void require_ascending(const std::vector<std::int64_t>& days, const char* name = "dates");

// ---- The one rule for the dates a caller gives ----------------------------
// Every entry reads its date arguments through these, near its top, before
// anything is computed from them: a date where a day belongs is a midnight
// date; a number is not a date (pandas would read 20231031 as nanoseconds);
// NaT is refused. What more a run of dates must be depends on how the entry
// reads it:
enum class Days : unsigned {
    each = 0,       // each a day; repeats, order and emptiness are the entry's matter
    once = 1,       // each date at most once
    ascending = 3,  // ascending, each once (the entry reads a window or steps along them)
    filled = 4,     // at least one date
    request = 5,    // once and filled: dates a result is given on
    period = 7,     // ascending, once and filled: the dates of an analysis
};
constexpr bool wants(Days rule, Days part) {
    return (static_cast<unsigned>(rule) & static_cast<unsigned>(part)) == static_cast<unsigned>(part);
}

// One date where a day belongs, as a midnight pandas.Timestamp without zone
// (a date in a zone is the day its wall clock shows): a ValueError names
// `name` for a time of day, NaT or a text pandas cannot read; a TypeError for
// a number, whatever its size.
NORVANE_BRIDGE_API py::object read_day(py::handle value, const char* name);
// The first and last day of a span ('start_date' and 'end_date' of `function`),
// each read as read_day reads it. A span that ends before it starts holds no
// day: a ValueError names both days.
NORVANE_BRIDGE_API std::pair<py::object, py::object> read_span(py::handle start_date, py::handle end_date,
                                                               const char* function);
// Dates where days belong (a list, an array, an index, texts pandas reads) as
// a DatetimeIndex of nanoseconds without zone: the caller's own when it
// already is one, else converted once (a zone's dates read as their wall-clock
// days, seconds or days as nanoseconds). Refused by name as above, and for
// what `rule` forbids.
NORVANE_BRIDGE_API py::object read_days(py::handle values, const char* name, Days rule);
// A Series or DataFrame whose index holds its dates: the index must be a
// DatetimeIndex (an index of texts, numbers or date objects is a TypeError
// naming `name`), read as above. Handed back as the caller's own when its
// dates are already read so, else as a shallow copy on the dates read; the
// entry goes on with what it is handed. Other shapes pass as given: the entry
// refuses them.
NORVANE_BRIDGE_API py::object read_dated(py::handle value, const char* name, Days rule);
// Holdings (a Series or frame on a MultiIndex with a 'date' level, or the first
// level of dates where none is so named): the dates of the level days, as
// above, and at least one row where `rule` wants it filled (weights; their
// returns may be none). Handed back as read_dated hands back.
NORVANE_BRIDGE_API py::object read_held(py::handle value, const char* name, Days rule = Days::filled);
// The dates of a portfolio's inputs, read as above under their names: its raw
// weights, the daily returns that make its period and the returns of its
// special assets (named `special_name`), each unless None. (A leverage ratio
// takes the holding dates by position, whatever its labels.) Hidden like the
// pybind11 types it holds; it crosses the library boundary by value only.
struct __attribute__((visibility("hidden"))) PortfolioDates {
    py::object daily_weights, daily_returns, special_returns;
};
NORVANE_BRIDGE_API PortfolioDates read_portfolio_dates(py::handle daily_weights, py::handle daily_returns,
                                                       py::handle special_returns, const char* special_name);

NORVANE_BRIDGE_API py::object datetime_index_from_days(const std::vector<std::int64_t>& days,
                                                       py::handle name = py::none());

}  // namespace norvane::bridge
