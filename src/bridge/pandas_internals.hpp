// Small float Series made and read in tight loops (one per bond and day). The
// one place where pandas' private parts are used: where its block, manager
// and index types are there and laid out as this file knows them, a Series is
// assembled and read from its parts, which skips the general constructor's
// inference (a few microseconds instead of tens); otherwise pandas' public
// constructors and readers do the same work. The choice is made once, when a
// module that makes them is imported (decide_pandas_internals); until then
// the public path serves. Either way the Series are equal to the bit, and are
// ordinary Series.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "bridge/api.hpp"

namespace norvane::bridge {

// Probes pandas for the private parts and keeps the choice for the process.
// Called by each module that makes these Series, as it is imported: the probe
// runs Python, which may hand the GIL to another thread, and a choice made at
// first use would have that thread wait for it (and a child forked meanwhile
// wait for ever).
NORVANE_BRIDGE_API void decide_pandas_internals();

// A float64 Series on a float64 index (tenors, say), unnamed.
NORVANE_BRIDGE_API py::object float_indexed_series(std::span<const double> index,
                                                   std::span<const double> values);

// A float64 Series on a DatetimeIndex of datetime64[ns] stamps, unnamed.
NORVANE_BRIDGE_API py::object dated_series(std::span<const std::int64_t> stamps,
                                           std::span<const double> values);

// The index labels and the values of a Series as float64, of one length, kept
// alive by `owners`: pandas' own arrays where both are contiguous float64,
// converted copies otherwise.
// Hidden like the pybind11 types it holds; it crosses the library boundary by value only.
struct __attribute__((visibility("hidden"))) FloatSeriesArrays {
    std::span<const double> index, values;
    std::array<py::object, 2> owners;
};
// nullopt when `series` is no pandas Series; an error of the conversion
// propagates, and a Series with another number of values than index labels is
// a TypeError naming `what`.
NORVANE_BRIDGE_API std::optional<FloatSeriesArrays> float_series_arrays(py::handle series, const char* what);

}  // namespace norvane::bridge
