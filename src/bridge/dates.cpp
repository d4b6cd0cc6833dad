#include "bridge/dates.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"
#include "bridge/stamps.hpp"
#include "core/time/days.hpp"

namespace norvane::bridge {

py::object midnight_datetime(py::handle value) {
    static const char* const fields[] = {"year", "month", "day"};
    py::object y = value.attr(fields[0]), m = value.attr(fields[1]), d = value.attr(fields[2]);
    return py::module_::import("datetime").attr("datetime")(y, m, d);
}

py::object timestamp(py::handle value) {
    return pd().attr("Timestamp")(value);
}

namespace {

[[noreturn]] void not_dates(const char* name, const std::string& why) {
    raise_builtin(PyExc_ValueError, std::string("Argument '") + name + "' " + why);
}

// pandas' first stamp falls 12 minutes into 1677-09-21: that day has no
// midnight pandas can hold, and every reading of a date as its day needs one.
constexpr const char* kFirstDay =
    "a date on 1677-09-21, whose midnight lies before the first moment pandas can hold "
    "(1677-09-21 00:12:43.145224193)";
constexpr std::int64_t kFirstMidnight =
    (core::time::day_of_nanos(std::numeric_limits<std::int64_t>::min() + 1) + 1) * core::time::kNanosPerDay;

void refuse_first_day(const py::object& idx, const char* name) {
    const StampArray ns = ns_stamps(idx);
    const std::int64_t* v = ns.data();
    for (py::ssize_t i = 0; i < ns.size(); ++i)
        if (v[i] < kFirstMidnight) not_dates(name, std::string("holds ") + kFirstDay);
}

// The stamps of a list (or tuple) of tz-naive Timestamps, read one by one (as
// pandas would read them, without its conversion of every element); a null
// object for anything else.
py::object naive_timestamps(py::handle values) {
    if (!PyList_CheckExact(values.ptr()) && !PyTuple_CheckExact(values.ptr())) return {};
    py::object timestamp = pd().attr("Timestamp");
    py::sequence items = py::reinterpret_borrow<py::sequence>(values);
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(py::len(items)));
    std::int64_t* to = out.mutable_data();
    for (py::ssize_t i = 0; i < out.shape(0); ++i) {
        py::object v = items[static_cast<std::size_t>(i)];
        if (!py::type::handle_of(v).is(timestamp) || !v.attr("tzinfo").is_none()) return {};
        to[i] = v.attr("value").cast<std::int64_t>();
    }
    return out;
}

// The values as a tz-naive DatetimeIndex (the caller's own when it is one), NaT refused.
py::object checked_index(py::handle values, const char* name) {
    py::object idx;
    // A DatetimeIndex is already dates: pandas' conversion would only re-check every element.
    if (py::type::handle_of(values).is(pd().attr("DatetimeIndex"))) {
        idx = py::reinterpret_borrow<py::object>(values);
    } else if (py::object stamps = naive_timestamps(values)) {
        idx = pd().attr("DatetimeIndex")(stamps.attr("astype")("datetime64[ns]"));
    } else {
        try {
            idx = pd().attr("DatetimeIndex")(pd().attr("to_datetime")(values));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) &&
                !e.matches(PyExc_OverflowError))
                throw;
            not_dates(name, "holds a value that is not a date (" + std::string(py::str(e.value())) + ")");
        }
    }
    if (truthy(idx.attr("hasnans"))) not_dates(name, "holds a missing date (NaT)");
    if (!idx.attr("tz").is_none()) idx = idx.attr("tz_localize")(py::none());
    refuse_first_day(idx, name);
    return idx;
}

}  // namespace

std::vector<std::int64_t> day_numbers(py::handle values, const char* name) {
    // A list of naive timestamps (a client's answers, one per date asked) is
    // read one by one: pandas' conversion of a list costs more than the calls.
    py::object stamps = naive_timestamps(values);
    if (!stamps) stamps = ns_stamps(checked_index(values, name));
    auto ns = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(stamps);
    auto v = ns.unchecked<1>();
    std::vector<std::int64_t> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) {
        if (v(i) < kFirstMidnight) not_dates(name, std::string("holds ") + kFirstDay);
        out[static_cast<std::size_t>(i)] = core::time::day_of_nanos(v(i));
    }
    return out;
}

py::object requested_dates(py::handle values, const char* name) {
    return checked_index(values, name).attr("copy")();
}

py::object requested_ascending_dates(py::handle values, const char* name) {
    return as_dates(values, name, true).attr("copy")();
}

py::object as_dates(py::handle values, const char* name, bool ascending) {
    py::object idx = checked_index(values, name);
    // Stamps ascend exactly when their days do, for midnight dates; a time of
    // day only orders within its day.
    if (ascending && (!truthy(idx.attr("is_monotonic_increasing")) || !truthy(idx.attr("is_unique"))))
        not_dates(name, "must be in ascending order without repeats");
    return idx;
}

namespace {

// One date as a midnight Timestamp; a missing or unreadable one is refused by
// name, or a null object when `refuse` is false.
py::object midnight(py::handle value, const char* name, bool refuse) {
    if (value.is_none()) {
        if (refuse) not_dates(name, "is not a date (None)");
        return {};
    }
    py::object stamp;
    try {
        stamp = pd().attr("Timestamp")(value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(PyExc_OverflowError))
            throw;
        if (refuse) not_dates(name, "is not a date (" + std::string(py::str(e.value())) + ")");
        return {};
    }
    if (truthy(pd().attr("isna")(stamp))) {
        if (refuse) not_dates(name, "is a missing date (NaT)");
        return {};
    }
    py::object day = stamp.attr("normalize")();
    // Below its first midnight pandas' normalize() wraps round to 2262.
    if (day.attr("value").cast<std::int64_t>() > stamp.attr("value").cast<std::int64_t>()) {
        if (refuse) not_dates(name, std::string("is ") + kFirstDay);
        return {};
    }
    return day;
}

}  // namespace

py::object requested_date(py::handle value, const char* name) {
    return midnight(value, name, true);
}

std::int64_t stamp_of(py::handle value, NaT nat, const char* name) {
    py::object day = midnight(value, name, nat == NaT::refused);
    return day ? day.attr("value").cast<std::int64_t>() : kNoStamp;
}

void require_ascending(const std::vector<std::int64_t>& days, const char* name) {
    for (std::size_t i = 1; i < days.size(); ++i)
        if (days[i] <= days[i - 1]) not_dates(name, "must be in ascending order without repeats");
}

py::object datetime_index_from_days(const std::vector<std::int64_t>& days, py::handle name) {
    py::array_t<std::int64_t> ns(static_cast<py::ssize_t>(days.size()));
    auto w = ns.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < w.shape(0); ++i)
        w(i) = days[static_cast<std::size_t>(i)] * core::time::kNanosPerDay;
    return pd().attr("DatetimeIndex")(ns.attr("astype")("datetime64[ns]"), "name"_a = name);
}

std::vector<std::int64_t> ascending_days(py::handle values, const char* name) {
    std::vector<std::int64_t> days = day_numbers(values, name);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

std::string day_text(std::int64_t day) {
    const core::time::CivilDate c = core::time::civil_from_days(day);
    char text[40];  // room for any int the civil date holds
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", c.year, c.month, c.day);
    return text;
}

}  // namespace norvane::bridge
