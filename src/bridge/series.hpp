// Small Series made and read in tight loops (one per bond and day): built
// straight from pandas' own block, index and manager types, which skips the
// general constructor's inference and costs a few microseconds instead of
// tens. The results are ordinary Series, equal to those pd.Series would give.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// A float64 Series on a float64 index (tenors, say), unnamed.
NORVANE_BRIDGE_API py::object float_indexed_series(std::span<const double> index,
                                                   std::span<const double> values);

// A float64 Series on a DatetimeIndex of datetime64[ns] stamps, unnamed.
NORVANE_BRIDGE_API py::object dated_series(std::span<const std::int64_t> stamps,
                                           std::span<const double> values);

// The stamps (datetime64[ns]) of a Series' date index and its values as float64,
// both contiguous and in the series' order; a TypeError names `name` when the
// value is no Series (a DataFrame included) or its index holds no dates.
// Hidden like the pybind11 types it holds; it crosses the library boundary by value only.
struct __attribute__((visibility("hidden"))) DatedValues {
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> stamps;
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
