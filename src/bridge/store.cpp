#include "bridge/store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"
#include "core/time/days.hpp"

namespace norvane::bridge {

bool DaySet::contains(std::int64_t day) const {
    return std::binary_search(days.begin(), days.end(), day);
}

namespace {

std::string day_text(std::int64_t day) {
    const core::time::CivilDate c = core::time::civil_from_days(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", c.year, c.month, c.day);
    return text;
}

std::vector<std::int64_t> ascending_days(py::handle values) {
    std::vector<std::int64_t> days = day_numbers(values, "dates");
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

}  // namespace

StoredDays::StoredDays(py::object collection, py::object order_book_id, py::handle documents)
    : collection_(std::move(collection)), order_book_id_(std::move(order_book_id)) {
    py::object datetime = module_attr("datetime", "datetime");
    std::vector<py::dict> docs;
    std::vector<std::int64_t> days;
    for (py::handle doc : documents) {
        if (!PyDict_Check(doc.ptr())) refuse_day(std::nullopt, "a stored document is a " + type_name(doc));
        py::dict d = py::reinterpret_borrow<py::dict>(doc);
        if (!d.contains("date")) refuse_day(std::nullopt, "a stored document has no date");
        py::object date = d["date"];
        if (!py::isinstance(date, datetime))
            refuse_day(std::nullopt, "a stored date is a " + type_name(date));
        days.push_back(core::time::days_from_civil(date.attr("year").cast<int>(),
                                                   date.attr("month").cast<unsigned>(),
                                                   date.attr("day").cast<unsigned>()));
        // Documents are saved at midnight: one at another time is no day a store wrote.
        if (!equals(date, midnight_datetime(date)))
            refuse_day(days.back(),
                       "the document is dated " + std::string(py::str(date)) + ", not at midnight");
        docs.push_back(std::move(d));
    }
    std::vector<std::size_t> order(docs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return days[a] < days[b]; });
    for (std::size_t k : order) {
        if (!days_.empty() && days_.back() == days[k]) refuse_day(days[k], "the day is stored twice");
        docs_.push_back(docs[k]);
        days_.push_back(days[k]);
    }
}

py::object StoredDays::date_index() const {
    return datetime_index_from_days(days_, py::str("date"));
}

bool StoredDays::holds(std::size_t i, const char* name) const {
    return docs_[i].contains(name);
}

py::object StoredDays::field(std::size_t i, const char* name) const {
    if (!docs_[i].contains(name)) refuse(i, std::string("the document has no `") + name + "`");
    return docs_[i][name];
}

py::list StoredDays::records(std::size_t i, const char* name) const {
    py::object value = field(i, name);
    if (!PyList_Check(value.ptr())) refuse(i, std::string("`") + name + "` is a " + type_name(value));
    // No store writes an empty array: read as one, the day would take the
    // figures of the day before it, or none.
    if (PyList_GET_SIZE(value.ptr()) == 0) refuse(i, std::string("`") + name + "` holds no record");
    for (py::handle record : value)
        if (!PyDict_Check(record.ptr()))
            refuse(i, std::string("a record of `") + name + "` is a " + type_name(record));
    return py::reinterpret_borrow<py::list>(value);
}

double StoredDays::number(std::size_t i, py::handle value, const std::string& what) const {
    if (value.is_none()) return std::numeric_limits<double>::quiet_NaN();
    if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
        const double x = PyLong_AsDouble(value.ptr());
        if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return x;
    }
    refuse(i, what + " is a " + type_name(value) + ", not a number");
}

std::string StoredDays::name(std::size_t i, py::handle record, const char* key, const char* field) const {
    PyObject* value = PyDict_GetItemString(record.ptr(), key);
    if (value == nullptr || !PyUnicode_CheckExact(value))
        refuse(i, std::string("a record of `") + field + "` has no `" + key + "` text");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) throw py::error_already_set();
    return {text, static_cast<std::size_t>(size)};
}

void StoredDays::refuse(std::size_t i, const std::string& problem) const {
    refuse_day(days_[i], problem);
}

void StoredDays::refuse_day(std::optional<std::int64_t> day, const std::string& problem) const {
    raise_builtin(PyExc_ValueError, "cache collection " + std::string(py::repr(collection_)) + " holds " +
                                        std::string(py::str(order_book_id_)) + " on " +
                                        (day ? day_text(*day) : std::string("an unknown day")) +
                                        " in a form it cannot read: " + problem);
}

py::object covering_run(const py::object& missed, const char* calendar) {
    const std::vector<std::int64_t> days = ascending_days(missed);
    if (days.empty()) return missed;
    py::object ends = datetime_index_from_days({days.front(), days.back()});
    const std::vector<std::int64_t> trading =
        ascending_days(client_fn(calendar)(ends[py::int_(0)], ends[py::int_(1)]));
    std::vector<std::int64_t> run;
    std::set_union(days.begin(), days.end(), trading.begin(), trading.end(), std::back_inserter(run));
    if (run.size() == days.size() && py::len(missed) == days.size()) return missed;
    return datetime_index_from_days(run).attr("tolist")();
}

py::object read_through(const DayStore& store, const py::object& user_func, py::object order_book_id,
                        py::object dates) {
    require_text(order_book_id, "order_book_id");
    py::object factory = module_attr(store.module, "benchmark_cache_factory");
    if (!truthy(factory.attr("cache_enabled"))) return user_func(order_book_id, dates);
    // Refused here as the computation refuses it without a store.
    requested_dates(dates, "dates");

    py::object cache = factory.attr("setdefault")(store.key, module_attr(store.module, store.builder));
    py::object info = module_attr(store.module, "logger").attr("info");
    info("read mongodb benchmark cache %s", cache);
    py::object missed = cache.attr("missed_period")(order_book_id, dates);
    if (!missed.is_none()) {
        info(store.computing, order_book_id, missed[py::int_(0)], missed[py::int_(-1)]);
        if (store.widen) store.widen(missed);
        const DaySet keep{ascending_days(missed)};
        py::object computed = user_func(order_book_id, covering_run(missed, "get_trading_dates"));
        py::list docs = store.documents(computed, order_book_id, keep);
        cache.attr("multi_save")(docs);
        py::object saved_first = py::none(), saved_last = py::none();
        if (!docs.empty()) {
            saved_first = docs[0][py::str("date")];
            saved_last = docs[docs.size() - 1][py::str("date")];
        }
        info(store.computed, order_book_id, missed[py::int_(0)], missed[py::int_(-1)], saved_first,
             saved_last);
    }

    // Every requested day is read back, computed now or before.
    const StoredDays stored(py::getattr(cache, "collection_name", py::str(cache)), order_book_id,
                            cache.attr("get_period_data")(order_book_id, dates));
    const ReadBack back = store.rebuild(stored);
    py::object check = module_attr(store.module, "assert_sequence_equal");
    for (const py::object& index : back.date_indexes) {
        try {
            check(index, dates, "check_type"_a = false);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_AssertionError)) throw;
            raise_builtin(
                PyExc_AssertionError,
                std::string("cached ") + store.figures + " of " + std::string(py::str(order_book_id)) +
                    " are on other dates than the requested ones: " + std::string(py::str(e.value())));
        }
    }
    return back.result;
}

}  // namespace norvane::bridge
