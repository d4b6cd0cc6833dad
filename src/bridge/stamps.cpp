#include "bridge/stamps.hpp"

#include <string>

#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

std::vector<std::int64_t> through_pandas(py::handle values) {
    py::object idx = pd().attr("DatetimeIndex")(pd().attr("to_datetime")(values, "errors"_a = "coerce"));
    if (!idx.attr("tz").is_none()) idx = idx.attr("tz_localize")(py::none());
    return int64s(ns_stamps(idx));
}

}  // namespace

std::vector<std::int64_t> stamps_of(py::handle values, NaT nat, const char* name) {
    if (nat == NaT::refused) return int64s(ns_stamps(requested_dates(values, name)));
    py::object pandas = pd();
    const py::object ns = np().attr("dtype")("datetime64[ns]");
    if (py::isinstance(values, pandas.attr("DatetimeIndex")) && values.attr("tz").is_none())
        return int64s(ns_stamps(values));
    if (py::isinstance(values, pandas.attr("Series")) && equals(values.attr("dtype"), ns))
        return int64s(values.attr("to_numpy")().attr("view")("int64"));
    // A list of naive timestamps (and None) is read one by one.
    py::object timestamp = pandas.attr("Timestamp");
    std::vector<std::int64_t> out;
    for (py::handle v : values) {
        if (v.is_none()) {
            out.push_back(kNoStamp);
        } else if (py::isinstance(v, timestamp) && v.attr("tzinfo").is_none()) {
            out.push_back(v.attr("value").cast<std::int64_t>());
        } else {
            return through_pandas(values);
        }
    }
    return out;
}

py::object plain_ns_stamps(py::handle dates) {
    if (!py::type::handle_of(dates).is(pd().attr("DatetimeIndex"))) return {};
    // A zone's dtype is pandas' own, no numpy one; numpy's units are told apart
    // by the dtype's short text ('<M8[ns]'), read off its descriptor.
    const py::object dtype = dates.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype) || py::reinterpret_borrow<py::dtype>(dtype).kind() != 'M' ||
        !py::str(dtype.attr("str")).equal(py::str("<M8[ns]")))
        return {};
    return dates.attr("asi8");
}

StampArray ns_stamps(py::handle dates) {
    if (py::object plain = plain_ns_stamps(dates)) return StampArray::ensure(plain);
    py::object values = np().attr("asarray")(dates.attr("values"), "dtype"_a = "M8[ns]");
    // A sliced or reversed index hands out a strided view: copied to one contiguous run.
    return StampArray::ensure(values.attr("view")("int64"));
}

DatedValues dated_values(py::handle series, const char* name) {
    require_series(series, name);
    py::object pandas = pd();
    py::object index = series.attr("index");
    if (!py::isinstance(index, pandas.attr("DatetimeIndex"))) {
        try {
            index = pandas.attr("DatetimeIndex")(index);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) &&
                !e.matches(PyExc_OverflowError))
                throw;
            raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must be indexed by dates");
        }
    }
    // Complex amounts are refused, not cut to their real part.
    const bool plain = plain_number_dtype(series.attr("dtype"));
    return {ns_stamps(index), plain ? as_doubles(series) : series_numbers(series, name)};
}

}  // namespace norvane::bridge
