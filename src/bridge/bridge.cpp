/*
 * Gives the extension code its way into Python: pandas, numpy, the client and the package's
 * exceptions are looked up by name at each call, so an attribute replaced on a module is seen by
 * the next one. Dates cross as whole day numbers: day_numbers reads them in, interbank_only_days
 * compares them as sorted integers, and datetime_index_from_days turns them back into stamps.
 */
#include "bridge/bridge.hpp"

#include <algorithm>

#include "core/dates.hpp"

namespace norvane::bridge {

py::module_ pd() {
    return py::module_::import("pandas");
}
py::module_ np() {
    return py::module_::import("numpy");
}
py::module_ client() {
    return py::module_::import("lumeport");
}
py::object builtin(const char* name) {
    return py::module_::import("builtins").attr(name);
}

// Walks the path one attribute at a time from the client module: for "bond.get_trading_dates" the
// dot at 4 gives "bond", then the search restarts at 5 and the rest is the last attribute.
py::object client_fn(const char* dotted) {
    py::object obj = client();
    std::string path(dotted);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        obj = obj.attr(py::str(path.substr(start, dot == std::string::npos ? dot : dot - start)));
        if (dot == std::string::npos) return obj;
        start = dot + 1;
    }
}

void raise_package_error(const char* cls, const py::tuple& args, const py::dict& kwargs) {
    py::object type = py::module_::import("norvane.exceptions").attr(cls);
    // The exception is built by calling its class, so an error raised by the constructor reaches
    // the caller in its place.
    py::object exc = type(*args, **kwargs);
    PyErr_SetObject(type.ptr(), exc.ptr());
    throw py::error_already_set();
}

std::string type_name(py::handle value) {
    PyTypeObject* t = Py_TYPE(value.ptr());
    py::object module = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(t)).attr("__module__");
    const std::string qual =
        py::str(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(t)).attr("__qualname__"));
    const std::string mod = py::str(module);
    // Builtins go without their module: an int reads "int", a date "datetime.date".
    return mod == "builtins" ? qual : mod + "." + qual;
}

void require_text(py::handle value, const char* name) {
    // None passes; a subclass of str does not.
    if (value.is_none() || PyUnicode_CheckExact(value.ptr())) return;
    throw py::type_error(std::string("Argument '") + name + "' has incorrect type (expected str, got " +
                         type_name(value) + ")");
}

bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    // -1 means the object's own truth test raised, as an array of several elements does, and must
    // not be read as true.
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool equals(py::handle value, py::handle other) {
    // Identical objects count as equal without being compared, so a NaN object equals itself here.
    const int r = PyObject_RichCompareBool(value.ptr(), other.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object midnight_datetime(py::handle value) {
    static const char* const fields[] = {"year", "month", "day"};
    py::object y = value.attr(fields[0]), m = value.attr(fields[1]), d = value.attr(fields[2]);
    return py::module_::import("datetime").attr("datetime")(y, m, d);
}

py::object timestamp(py::handle value) {
    return pd().attr("Timestamp")(value);
}

std::vector<std::int64_t> day_numbers(py::handle values) {
    py::object idx = pd().attr("DatetimeIndex")(pd().attr("to_datetime")(values));
    // NaT is stored as the smallest int64 and would otherwise pass as a day number far in the
    // past.
    if (truthy(idx.attr("hasnans"))) throw py::value_error("missing date (NaT) among the dates");
    // Dropping the zone keeps the wall-clock day: midnight of 2 January at +08:00 is 16:00 on 1
    // January in UTC, and asi8 would give that earlier day.
    if (!idx.attr("tz").is_none()) idx = idx.attr("tz_localize")(py::none());
    auto ns = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(idx.attr("asi8"));
    auto v = ns.unchecked<1>();
    std::vector<std::int64_t> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) out[static_cast<std::size_t>(i)] = core::day_of_nanos(v(i));
    return out;
}

py::object datetime_index_from_days(const std::vector<std::int64_t>& days, py::handle name) {
    py::array_t<std::int64_t> ns(static_cast<py::ssize_t>(days.size()));
    auto w = ns.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < w.shape(0); ++i)
        w(i) = days[static_cast<std::size_t>(i)] * core::kNanosPerDay;
    return pd().attr("DatetimeIndex")(ns.attr("astype")("datetime64[ns]"), "name"_a = name);
}

std::vector<std::int64_t> interbank_only_days(const std::vector<std::int64_t>& days) {
    if (days.empty()) return {};
    // The first and last elements bound both calendar queries, so the days must come in ascending
    // order.
    py::object first = datetime_index_from_days({days.front()})[py::int_(0)];
    py::object last = datetime_index_from_days({days.back()})[py::int_(0)];
    std::vector<std::int64_t> bank = day_numbers(client_fn("bond.get_trading_dates")(first, last));
    std::vector<std::int64_t> exchange = day_numbers(client_fn("get_trading_dates")(first, last));
    std::sort(bank.begin(), bank.end());
    std::sort(exchange.begin(), exchange.end());
    std::vector<std::int64_t> out;
    for (std::int64_t d : days)
        if (std::binary_search(bank.begin(), bank.end(), d) &&
            !std::binary_search(exchange.begin(), exchange.end(), d))
            out.push_back(d);
    return out;
}

DoubleArray as_doubles(py::handle values) {
    py::object arr = np().attr("asarray")(values, "dtype"_a = "float64");
    return DoubleArray::ensure(arr);
}

std::vector<std::int64_t> int64s(py::handle values) {
    auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
        np().attr("asarray")(values, "dtype"_a = "int64"));
    if (!a) throw py::error_already_set();
    return {a.data(), a.data() + a.size()};
}

py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values) {
    // With no base object given, the array copies the values and may outlive the vector.
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(values.size()), values.data());
}

bool is_numeric64_series(py::handle value) {
    if (!py::isinstance(value, pd().attr("Series"))) return false;
    py::object dtype = value.attr("dtype");
    // pandas' nullable Int64 also reports kind "i" and 8 bytes, so only this test keeps it out.
    if (!py::isinstance(dtype, np().attr("dtype"))) return false;
    const auto kind = py::cast<std::string>(dtype.attr("kind"));
    return (kind == "f" || kind == "i") && py::cast<int>(dtype.attr("itemsize")) == 8;
}

}  // namespace norvane::bridge
