// Dates as nanosecond stamps (datetime64[ns]): the client's dates (index
// labels, listing days, the days a price takes effect) and requested ones,
// read without the cost of a full pandas conversion where the values already
// are timestamps.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// A missing or unreadable date: it never equals nor precedes a real one.
inline constexpr std::int64_t kNoStamp = INT64_MIN;

// What a missing date (None, NaT) or a value pandas does not read as a date
// becomes, said at each call: refused with a ValueError naming the argument,
// or kNoStamp.
enum class NaT { refused, no_stamp };

// One date as the stamp of its midnight (a time of day is dropped), read as
// requested_date reads it.
NORVANE_BRIDGE_API std::int64_t stamp_of(py::handle value, NaT nat, const char* name);
// One stamp per value, time of day kept: a DatetimeIndex, a datetime64[ns]
// Series, or any iterable of dates.
NORVANE_BRIDGE_API std::vector<std::int64_t> stamps_of(py::handle values, NaT nat, const char* name);

using StampArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
// The stamps of a DatetimeIndex (a zone-aware one's in UTC) or of a datetime64
// Series, in their order, NaT as kNoStamp: nanoseconds whatever unit pandas
// holds them in, read through the public `values`.
NORVANE_BRIDGE_API StampArray ns_stamps(py::handle dates);
// The stamps of a plain DatetimeIndex (no zone, nanoseconds) as pandas keeps
// them, read without a conversion; a null object for anything else.
NORVANE_BRIDGE_API py::object plain_ns_stamps(py::handle dates);

// The stamps (datetime64[ns]) of a Series' date index and its values as float64,
// both contiguous and in the series' order; a TypeError names `name` when the
// value is no Series (a DataFrame included) or its index holds no dates.
// Hidden like the pybind11 types it holds; it crosses the library boundary by value only.
struct __attribute__((visibility("hidden"))) DatedValues {
    StampArray stamps;
    py::array_t<double, py::array::c_style | py::array::forcecast> values;
    std::span<const std::int64_t> stamp_view() const {
        return {stamps.data(), static_cast<std::size_t>(stamps.size())};
    }
    std::span<const double> value_view() const {
        return {values.data(), static_cast<std::size_t>(values.size())};
    }
};
NORVANE_BRIDGE_API DatedValues dated_values(py::handle series, const char* name = "cash_flow");

}  // namespace norvane::bridge
