#include "bridge/dates.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "bridge/check_clock.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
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
    raise_builtin(PyExc_ValueError, argument_text(name) + " " + why);
}

// pandas' first stamp falls 12 minutes into 1677-09-21: that day has no
// midnight pandas can hold, and every reading of a date as its day needs one.
constexpr const char* kFirstDay =
    "a date on 1677-09-21, whose midnight lies before the first moment pandas can hold "
    "(1677-09-21 00:12:43.145224193)";
constexpr std::int64_t kFirstMidnight =
    (core::time::day_of_nanos(std::numeric_limits<std::int64_t>::min() + 1) + 1) * core::time::kNanosPerDay;

// A DatetimeIndex without zone beside its stamps, read once.
struct Stamped {
    py::object idx;
    StampArray ns;
};

// `idx` (a DatetimeIndex) as the dates every reading assumes: its wall-clock
// dates without zone, in nanoseconds (pandas keeps seconds or days as given,
// and its own operations then fail on them or read them as nanoseconds); the
// index itself when it already is so.
py::object plain_index(py::object idx, const char* name) {
    if (!idx.attr("tz").is_none()) idx = idx.attr("tz_localize")(py::none());
    if (equals(idx.attr("dtype"), np().attr("dtype")("M8[ns]"))) return idx;
    try {
        return idx.attr("astype")("M8[ns]");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
        not_dates(name, "holds a date no nanosecond stamp reaches (" + std::string(py::str(e.value())) + ")");
    }
}

// `idx` (a DatetimeIndex) read as above, and its stamps: a missing date (NaT)
// refused by name, then a date on pandas' first day.
Stamped naive_stamps(py::object idx, const char* name) {
    idx = plain_index(std::move(idx), name);
    StampArray ns = ns_stamps(idx);
    constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
    const std::int64_t* v = ns.data();
    bool missing = false, first_day = false;
    for (py::ssize_t i = 0; i < ns.size(); ++i) {
        missing = missing || v[i] == kNaT;
        first_day = first_day || (v[i] != kNaT && v[i] < kFirstMidnight);
    }
    if (missing) not_dates(name, "holds a missing date (NaT)");
    if (first_day) not_dates(name, std::string("holds ") + kFirstDay);
    return {std::move(idx), std::move(ns)};
}

// `what`: how the argument holds the date with a time of day, which it names.
[[noreturn]] void refuse_time_of_day(const char* name, const std::string& what) {
    not_dates(name, what + " where a day belongs: give midnight dates (normalize() makes them)");
}

// What pandas' infer_dtype calls values that are numbers: read as dates, they
// would count nanoseconds since 1970.
bool numbers_kind(const std::string& kind) {
    return kind == "integer" || kind == "floating" || kind == "mixed-integer-float" || kind == "integer-na" ||
           kind == "decimal" || kind == "boolean" || kind == "complex" || kind == "mixed-integer";
}

std::string key_hint(py::handle number) {
    // A yyyymmdd key (20231031) is the usual number given for a date: its text is what pandas reads.
    if (!PyLong_Check(number.ptr()) && !py::isinstance(number, np().attr("integer")))
        return "a text such as '2023-10-31'";
    // Read without a cast: an integer past 64 bits is told as any other number.
    int overflow = 0;
    const py::object whole = owned(PyNumber_Index(number.ptr()));
    const long long key = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow != 0) return "a text such as '2023-10-31'";
    const long long m = key / 100 % 100, d = key % 100;
    if (key < 10000101 || key > 99991231 || m < 1 || m > 12 || d < 1 || d > 31)
        return "a text such as '2023-10-31'";
    char text[16];
    std::snprintf(text, sizeof text, "'%04lld-%02lld-%02lld'", key / 10000, m, d);
    return std::string("the text ") + text;
}

[[noreturn]] void refuse_number(const char* name, const char* verb, py::handle number) {
    raise_builtin(PyExc_TypeError, argument_text(name) + " " + verb + " " + std::string(py::repr(number)) +
                                       ", which is not a date (pandas would count it as nanoseconds since "
                                       "1970): give a Timestamp or " +
                                       key_hint(number));
}

// A number where a date belongs; NaN is a missing date, told as NaT is.
bool is_number(py::handle value) {
    if (is_float_nan(value)) return false;
    return PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) || PyComplex_Check(value.ptr()) ||
           py::isinstance(value, np().attr("number")) || py::isinstance(value, np().attr("bool_"));
}

// The first of `values` (list-like, no DatetimeIndex) when they are numbers,
// read by pandas' own inference; none otherwise.
std::optional<py::object> first_number(py::handle values) {
    std::string kind;
    try {
        kind = py::cast<std::string>(
            pd().attr("api").attr("types").attr("infer_dtype")(values, "skipna"_a = true));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;  // no list-like: pandas' conversion says what it is
    }
    if (!numbers_kind(kind)) return std::nullopt;
    for (py::handle v : values)
        if (is_number(v)) return py::reinterpret_borrow<py::object>(v);
    return std::nullopt;
}

// The rule's checks over the stamps of a tz-naive DatetimeIndex.
void check_days(const Stamped& dates, const char* name, Days rule) {
    const auto n = static_cast<std::size_t>(dates.ns.size());
    if (wants(rule, Days::filled) && n == 0) not_dates(name, "is empty: it holds no date");
    const std::span<const std::int64_t> stamps{dates.ns.data(), n};
    const py::object& idx = dates.idx;
    const core::time::DayRun run =
        core::time::first_fault(stamps, wants(rule, Days::ascending), wants(rule, Days::once));
    const auto shown = [&](std::size_t i) { return std::string(py::str(idx[py::int_(i)])); };
    switch (run.fault) {
        case core::time::DayFault::none:
            return;
        case core::time::DayFault::time_of_day:
            refuse_time_of_day(name, "holds a date with a time of day (" + shown(run.at) + ", the first)");
        case core::time::DayFault::descending:
            not_dates(name, "must be in ascending order without repeats: " +
                                day_text(core::time::day_of_nanos(stamps[run.at])) + " follows " +
                                day_text(core::time::day_of_nanos(stamps[run.before])));
        case core::time::DayFault::repeated:
            not_dates(name, std::string(wants(rule, Days::ascending)
                                            ? "must be in ascending order without repeats: "
                                            : "must hold each date once: ") +
                                day_text(core::time::day_of_nanos(stamps[run.at])) + " is given twice");
    }
}

// The stamps of a list (or tuple) of tz-naive Timestamps, read one by one (as
// pandas would read them, without its conversion of every element); a null
// object for anything else.
py::object naive_timestamps(py::handle values) {
    if (!PyList_CheckExact(values.ptr()) && !PyTuple_CheckExact(values.ptr())) return {};
    py::object timestamp = pd().attr("Timestamp");
    const py::str tzinfo("tzinfo"), value("value");  // made once, not per element
    PyObject** items = PySequence_Fast_ITEMS(values.ptr());
    py::array_t<std::int64_t> out(PySequence_Fast_GET_SIZE(values.ptr()));
    std::int64_t* to = out.mutable_data();
    for (py::ssize_t i = 0; i < out.shape(0); ++i) {
        const py::handle v(items[i]);
        if (!py::type::handle_of(v).is(timestamp) || !v.attr(tzinfo).is_none()) return {};
        to[i] = v.attr(value).cast<std::int64_t>();
    }
    return out;
}

// The values as a tz-naive DatetimeIndex (the caller's own when it is one)
// beside its stamps, NaT refused.
Stamped checked_stamps(py::handle values, const char* name) {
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
    return naive_stamps(std::move(idx), name);
}

py::object checked_index(py::handle values, const char* name) {
    return checked_stamps(values, name).idx;
}

}  // namespace

std::vector<std::int64_t> day_numbers(py::handle values, const char* name) {
    // A list of naive timestamps (a client's answers, one per date asked) is
    // read one by one: pandas' conversion of a list costs more than the calls.
    py::object stamps = naive_timestamps(values);
    // A plain DatetimeIndex is read where pandas keeps it, its NaT refused here as checked_stamps would.
    const bool plain = !stamps && (stamps = plain_ns_stamps(values));
    if (!stamps) stamps = checked_stamps(values, name).ns;
    auto ns = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(stamps);
    auto v = ns.unchecked<1>();
    if (plain)
        for (py::ssize_t i = 0; i < v.shape(0); ++i)
            if (v(i) == std::numeric_limits<std::int64_t>::min())
                not_dates(name, "holds a missing date (NaT)");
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
py::object midnight(py::handle value, const char* name, bool refuse, bool days_only = false) {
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
    // A date in a zone is the day its wall clock shows, as in a run of dates.
    if (!stamp.attr("tz").is_none()) stamp = stamp.attr("tz_localize")(py::none());
    py::object day = stamp.attr("normalize")();
    // Below its first midnight pandas' normalize() wraps round to 2262.
    if (day.attr("value").cast<std::int64_t>() > stamp.attr("value").cast<std::int64_t>()) {
        if (refuse) not_dates(name, std::string("is ") + kFirstDay);
        return {};
    }
    if (days_only && !equals(day, stamp))
        refuse_time_of_day(name, "is a date with a time of day (" + std::string(py::str(stamp)) + ")");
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
    const CheckClock clock;
    for (std::size_t i = 1; i < days.size(); ++i)
        if (days[i] <= days[i - 1]) not_dates(name, "must be in ascending order without repeats");
}

py::object read_day(py::handle value, const char* name) {
    const CheckClock clock;
    if (is_number(value)) refuse_number(name, "is", value);
    return midnight(value, name, true, true);
}

std::pair<py::object, py::object> read_span(py::handle start_date, py::handle end_date,
                                            const char* function) {
    py::object start = read_day(start_date, "start_date"), end = read_day(end_date, "end_date");
    if (!truthy(start.attr("__gt__")(end))) return {start, end};
    const auto day = [](const py::object& d) { return std::string(py::str(d.attr("strftime")("%Y-%m-%d"))); };
    raise_builtin(PyExc_ValueError, argument_text("start_date", function) + " (" + day(start) +
                                        ") is after its 'end_date' (" + day(end) + ")");
}

py::object read_days(py::handle values, const char* name, Days rule) {
    const CheckClock clock;
    const bool dates = py::type::handle_of(values).is(pd().attr("DatetimeIndex"));
    if (!dates && !truthy(pd().attr("api").attr("types").attr("is_list_like")(values)))
        raise_builtin(PyExc_TypeError,
                      argument_text(name) +
                          " must be a collection of dates (a list, an array or an index), got " +
                          std::string(py::str(py::type::handle_of(values).attr("__name__"))) + " " +
                          std::string(py::repr(values)));
    if (!dates)
        if (const std::optional<py::object> number = first_number(values))
            refuse_number(name, "holds", *number);
    Stamped read = checked_stamps(values, name);
    check_days(read, name, rule);
    return std::move(read.idx);
}

namespace {

// How an index of labels that are no DatetimeIndex is told: its kind and first label.
[[noreturn]] void refuse_labels(const char* name, const py::object& labels, const std::string& where) {
    const auto kind = py::cast<std::string>(pd().attr("api").attr("types").attr("infer_dtype")(labels));
    const std::string held = kind == "string"     ? "text"
                             : numbers_kind(kind) ? "numbers"
                                                  : "objects of " + kind.substr(0, kind.find('-')) + " kind";
    raise_builtin(PyExc_TypeError, argument_text(name) + " " + where + " " + held + " (" +
                                       std::string(py::repr(labels[py::int_(0)])) +
                                       ", ...), not dates: it must hold the dates themselves, a "
                                       "DatetimeIndex (pandas.to_datetime of the labels)");
}

// `value` itself when `index` is its own, else a shallow copy on `index`.
py::object on_index(py::handle value, const py::object& index, const py::object& own) {
    if (index.is(own)) return py::reinterpret_borrow<py::object>(value);
    py::object out = value.attr("copy")("deep"_a = false);
    out.attr("index") = index;
    return out;
}

}  // namespace

py::object read_dated(py::handle value, const char* name, Days rule) {
    const CheckClock clock;
    py::module_ pandas = pd();
    if (!py::isinstance(value, pandas.attr("Series")) && !py::isinstance(value, pandas.attr("DataFrame")))
        return py::reinterpret_borrow<py::object>(value);
    py::object index = value.attr("index");
    if (py::isinstance(index, pandas.attr("MultiIndex"))) return py::reinterpret_borrow<py::object>(value);
    if (py::len(index) > 0 && !py::isinstance(index, pandas.attr("DatetimeIndex")))
        refuse_labels(name, index, "is indexed by");
    if (py::len(index) == 0) {
        if (wants(rule, Days::filled)) not_dates(name, "is empty: it holds no date");
        return py::reinterpret_borrow<py::object>(value);
    }
    Stamped read = naive_stamps(index, name);
    check_days(read, name, rule);
    return on_index(value, read.idx, index);
}

py::object read_held(py::handle value, const char* name, Days rule) {
    const CheckClock clock;
    py::module_ pandas = pd();
    const auto as_given = [&] { return py::reinterpret_borrow<py::object>(value); };
    if (!py::isinstance(value, pandas.attr("Series")) && !py::isinstance(value, pandas.attr("DataFrame")))
        return as_given();
    if (py::len(value) == 0) {
        if (wants(rule, Days::filled)) not_dates(name, "is empty: it holds no holdings");
        return as_given();
    }
    py::object index = value.attr("index");
    if (!py::isinstance(index, pandas.attr("MultiIndex"))) return as_given();
    std::optional<py::ssize_t> level = find_level(index, "date");
    if (!level) {
        const auto n = static_cast<py::ssize_t>(py::len(index.attr("levels")));
        for (py::ssize_t k = 0; k < n && !level; ++k)
            if (py::isinstance(level_labels(index, k), pandas.attr("DatetimeIndex"))) level = k;
        if (!level) return as_given();
    }
    py::object labels = level_labels(index, *level);
    if (!py::isinstance(labels, pandas.attr("DatetimeIndex"))) {
        if (py::len(labels) == 0) return as_given();
        refuse_labels(name, labels, "holds in its date level");
    }
    // A missing date has no label of its own: its rows carry the code -1.
    if (level_codes_in_place(index, *level, py::len(index), name).missing)
        not_dates(name, "holds a missing date (NaT)");
    Stamped read = naive_stamps(labels, name);
    check_days(read, name, Days::each);
    if (read.idx.is(labels)) return as_given();
    return on_index(
        value, index.attr("set_levels")(read.idx, "level"_a = *level, "verify_integrity"_a = false), index);
}

PortfolioDates read_portfolio_dates(py::handle daily_weights, py::handle daily_returns,
                                    py::handle special_returns, const char* special_name) {
    const CheckClock clock;
    return {read_held(daily_weights, "daily_weights"),
            read_dated(daily_returns, "daily_returns", Days::period),
            read_held(special_returns, special_name, Days::each)};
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
