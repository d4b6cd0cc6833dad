// The one way in for dates: every requested date or index is converted here,
// and anything that is not a date (NaT, NaN, ±inf) is refused by name.
#pragma once

#include <cstdint>
#include <string>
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

NORVANE_BRIDGE_API py::object datetime_index_from_days(const std::vector<std::int64_t>& days,
                                                       py::handle name = py::none());

}  // namespace norvane::bridge
