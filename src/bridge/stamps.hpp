// Dates the market-data client hands out (index labels, listing days, the
// days a price takes effect) as nanosecond stamps, read without the cost of a
// full pandas conversion where the values already are timestamps.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// A missing or unreadable date: it never equals nor precedes a real one.
inline constexpr std::int64_t kNoStamp = INT64_MIN;

// One stamp per value: a DatetimeIndex, a datetime64[ns] Series, or any
// iterable of dates (None and anything pandas does not read as a date give
// kNoStamp; nothing is refused).
NORVANE_BRIDGE_API std::vector<std::int64_t> client_stamps(py::handle values);

}  // namespace norvane::bridge
