// Shared pybind11 helpers: every extension module reaches pandas, numpy, the
// market-data client and the package's exceptions through these, so the
// conventions (late binding, exact type checks, date handling) live in one place.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define NORVANE_BRIDGE_API __attribute__((visibility("default")))

namespace norvane::bridge {

namespace py = pybind11;
using namespace pybind11::literals;

// Modules are looked up on every call through sys.modules: tests swap the
// client's store and patch its functions, so nothing may be held in a static.
NORVANE_BRIDGE_API py::module_ pd();
NORVANE_BRIDGE_API py::module_ np();
NORVANE_BRIDGE_API py::module_ client();
NORVANE_BRIDGE_API py::object builtin(const char* name);
// A client operation by dotted path below the client, e.g. "bond.get_trading_dates".
NORVANE_BRIDGE_API py::object client_fn(const char* dotted);

// ---- exceptions ------------------------------------------------------------

// Raises norvane.exceptions.<cls>(*args, **kwargs) as a Python exception.
[[noreturn]] NORVANE_BRIDGE_API void raise_package_error(const char* cls, const py::tuple& args,
                                                         const py::dict& kwargs = py::dict());

template <class... A>
[[noreturn]] void raise(const char* cls, A&&... args) {
    raise_package_error(cls, py::make_tuple(std::forward<A>(args)...));
}

// ---- argument checks -------------------------------------------------------

// Exactly the host's str (a subclass is refused) or None.
NORVANE_BRIDGE_API void require_text(py::handle value, const char* name);
NORVANE_BRIDGE_API std::string type_name(py::handle value);

// Python truth value; errors of __bool__ propagate.
NORVANE_BRIDGE_API bool truthy(py::handle value);
// Python equality (value == other), errors propagate.
NORVANE_BRIDGE_API bool equals(py::handle value, py::handle other);

// ---- dates -------------------------------------------------------------------

// datetime.datetime at midnight of the value's year, month and day; AttributeError
// when the value has none.
NORVANE_BRIDGE_API py::object midnight_datetime(py::handle value);
NORVANE_BRIDGE_API py::object timestamp(py::handle value);
// pandas.to_datetime(values) as days since 1970-01-01 (NaT is refused).
NORVANE_BRIDGE_API std::vector<std::int64_t> day_numbers(py::handle values);
NORVANE_BRIDGE_API py::object datetime_index_from_days(const std::vector<std::int64_t>& days,
                                                       py::handle name = py::none());

// Of the given days (ascending, distinct day numbers), those the interbank
// market traded and the exchanges did not: weekend make-up days. Asks each of
// the client's two calendars once, over the span of the given days.
NORVANE_BRIDGE_API std::vector<std::int64_t> interbank_only_days(const std::vector<std::int64_t>& days);

// ---- numpy -----------------------------------------------------------------

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
// A contiguous float64 view of anything numpy can turn into one (a Series' values).
NORVANE_BRIDGE_API DoubleArray as_doubles(py::handle values);
// Anything numpy turns into int64 (codes, indexer positions, ns stamps), copied out.
NORVANE_BRIDGE_API std::vector<std::int64_t> int64s(py::handle values);
NORVANE_BRIDGE_API py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values);

// True for a pandas Series of float64 or int64 (exact in a double): the inputs
// a native kernel takes; anything else is left to pandas and its own errors.
NORVANE_BRIDGE_API bool is_numeric64_series(py::handle value);

}  // namespace norvane::bridge
