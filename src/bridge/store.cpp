/*
 * Answers a per-index, per-day request from MongoDB documents, computing and saving the days that
 * are missing. read_through drives it: it looks up the missed days, computes them over
 * covering_run, saves their documents, reads the requested days back as StoredDays and rebuilds
 * the answer from those. The database steps and the rebuild run inside CacheCall::attempt, which
 * turns a driver error or an unreadable document into a kept fault, after which the caller's own
 * function answers instead. A CacheCall opens its notes when built and must be finished before an
 * answer is returned; its destructor covers the exits by exception.
 */
#include "bridge/store.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

#include "bridge/calendar.hpp"
#include "bridge/dates.hpp"
#include "bridge/doors.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"
#include "core/time/days.hpp"

namespace norvane::bridge {

namespace {

constexpr const char* kCache = "norvane.analysis.cache";

}  // namespace

// The binary search relies on `days` being ascending, which the struct does not enforce;
// read_through fills it from ascending_days.
bool DaySet::contains(std::int64_t day) const {
    return std::binary_search(days.begin(), days.end(), day);
}

namespace {

// Stored values alike: the same type and value, a NaN alike to a NaN, documents
// and arrays alike member by member.
bool alike(py::handle a, py::handle b) {
    // Python's own equality would let 1 match 1.0 or True; comparing exact types first keeps such
    // pairs apart at every depth of the recursion.
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return false;
    if (PyFloat_Check(a.ptr())) {
        const double x = PyFloat_AS_DOUBLE(a.ptr()), y = PyFloat_AS_DOUBLE(b.ptr());
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (PyDict_Check(a.ptr())) {
        // With equal sizes, finding every key of a in b is enough: b has no room for an extra key.
        if (PyDict_Size(a.ptr()) != PyDict_Size(b.ptr())) return false;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(a.ptr(), &pos, &key, &value)) {
            // A null result means either an absent key or a failed lookup, so the error flag is
            // checked before the documents are called different. The reference is borrowed and
            // must not be released.
            PyObject* other = PyDict_GetItemWithError(b.ptr(), key);
            if (other == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return false;
            }
            if (!alike(value, other)) return false;
        }
        return true;
    }
    if (PyList_Check(a.ptr())) {
        const Py_ssize_t n = PyList_GET_SIZE(a.ptr());
        if (n != PyList_GET_SIZE(b.ptr())) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!alike(PyList_GET_ITEM(a.ptr(), i), PyList_GET_ITEM(b.ptr(), i))) return false;
        return true;
    }
    // Whatever is neither float, dict nor list, such as texts, ints and datetimes, is left to
    // Python's ==. A comparison that raises gives -1, which would otherwise count as true.
    const int same = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    return same != 0;
}

// Whether the driver raised `e`: an error of the database left after its
// retries, or of its codec (a stored value it cannot decode, such as a date
// past year 9999).
enum class DriverError { none, database, decoding };

// The driver's error classes are imported here, when an error is being sorted, so this code needs
// no driver until something has failed.
DriverError driver_error(const py::error_already_set& e) {
    py::object database, codec;
    try {
        database = py::module_::import("pymongo.errors").attr("PyMongoError");
        codec = py::module_::import("bson.errors").attr("BSONError");
    } catch (py::error_already_set&) {
        return DriverError::none;  // without the driver, no error of its
    }
    if (e.matches(database)) return DriverError::database;
    return e.matches(codec) ? DriverError::decoding : DriverError::none;
}

}  // namespace

// Works in two passes: the first checks the documents and takes their day numbers, the second
// sorts them and drops agreeing duplicates. The members are set before the body runs because
// refuse_day names both of them.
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
        // The day number leaves out the time of day, which is why the midnight check follows. It
        // is pushed before that check so that the refusal can name the day through days.back().
        days.push_back(core::time::days_from_civil(date.attr("year").cast<int>(),
                                                   date.attr("month").cast<unsigned>(),
                                                   date.attr("day").cast<unsigned>()));
        // Documents are saved at midnight: one at another time is no day a store wrote.
        if (!equals(date, midnight_datetime(date)))
            refuse_day(days.back(),
                       "the document is dated " + std::string(py::str(date)) + ", not at midnight");
        docs.push_back(std::move(d));
    }
    // Positions are sorted rather than the documents, so docs and days stay paired by index. Days
    // {5, 3, 5} give the order {1, 0, 2}; the stable sort leaves the two fives in the order they
    // arrived.
    std::vector<std::size_t> order(docs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return days[a] < days[b]; });
    for (std::size_t k : order) {
        // After sorting, equal days are neighbours, so comparing with the last one kept is enough.
        // For days {5, 3, 5}, document 2 is compared with document 0 and either skipped or
        // refused, leaving days_ as {3, 5}.
        if (!days_.empty() && days_.back() == days[k]) {
            if (alike(docs_.back(), docs[k])) continue;
            refuse_day(days[k], "the day is stored twice, with other figures");
        }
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

// Checks the container and then its entries, so name() can treat a record as a dict without
// testing it again. The list returned is the stored one, not a copy.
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

// Python's bool is a kind of int, so it is kept out of the int message and reaches the last
// refusal, which names its type. refuse does not return, hence no value after it.
double StoredDays::number(std::size_t i, py::handle value, const std::string& what) const {
    if (value.is_none()) return std::numeric_limits<double>::quiet_NaN();
    if (PyFloat_Check(value.ptr())) {
        const double x = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isinf(x))
            refuse(i,
                   what + " is " + (x > 0 ? "inf" : "-inf") + ", where a save writes a finite figure or NaN");
        return x;
    }
    // A save writes every figure as a double: an int is a hand's.
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()))
        refuse(i, what + " is an int, where a save writes a double");
    refuse(i, what + " is a " + type_name(value) + ", not a number");
}

std::string StoredDays::name(std::size_t i, py::handle record, const char* key, const char* field) const {
    PyObject* value = PyDict_GetItemString(record.ptr(), key);
    // The exact check turns away subclasses of str as well as other types, and an absent key is
    // refused with the same message.
    if (value == nullptr || !PyUnicode_CheckExact(value))
        refuse(i, std::string("a record of `") + field + "` has no `" + key + "` text");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) throw py::error_already_set();
    // The text is built with its size, so a NUL character inside the name does not cut it short.
    return {text, static_cast<std::size_t>(size)};
}

void StoredDays::refuse(std::size_t i, const std::string& problem) const {
    refuse_day(days_[i], problem);
}

// The exception class is looked up under the same name that CacheCall::attempt matches, which is
// how a refusal inside a step becomes a fault. The day is an optional because 0 is a valid day
// number and could not stand for an unknown one.
void StoredDays::refuse_day(std::optional<std::int64_t> day, const std::string& problem) const {
    raise_object(module_attr(kCache, "UnreadableDocument")(
        "cache collection " + std::string(py::repr(collection_)) + " holds " +
        std::string(py::str(order_book_id_)) + " on " +
        (day ? day_text(*day) : std::string("an unknown day")) + " in a form it cannot read: " + problem));
}

CacheCall::CacheCall(py::object collection, py::object order_book_id)
    : collection_(std::move(collection)),
      order_book_id_(std::move(order_book_id)),
      token_(module_attr(kCache, "open_notes")()) {}

// Does its work when the call was left without finish(), as when the computation throws. told()
// still hands the token back to close_notes in that case.
CacheCall::~CacheCall() {
    if (!open_) return;
    // An error is on its way to the caller: what went wrong goes to the log alone.
    try {
        const py::list said = told();
        if (!said.empty())
            module_attr("norvane.logger", "logger").attr("warning")("%s", py::str("; ").attr("join")(said));
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing may leave a destructor
    }
}

// A step ends in one of three ways: true when it ran through, false when an unreadable document or
// a driver error was kept as a fault, or a rethrow for any other Python error. C++ exceptions of
// other types are not caught. After false, whatever the step was to fill may be unset.
bool CacheCall::attempt(const char* doing, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (py::error_already_set& e) {
        if (e.matches(module_attr(kCache, "UnreadableDocument"))) {
            fault(std::string(py::str(e.value())));
            return false;
        }
        const DriverError kind = driver_error(e);
        if (kind == DriverError::none) throw;
        fault("cache collection " + std::string(py::repr(collection_)) +
              (kind == DriverError::database ? ": the database failed while "
                                             : ": the driver could not decode a stored value while ") +
              doing + " of " + std::string(py::str(order_book_id_)) + " (" +
              std::string(py::str(module_attr(kCache, "fault_text")(e.value()))) + ")");
        return false;
    }
}

// The closing clause is added here, so callers pass the bare cause without a full stop.
void CacheCall::fault(const std::string& what) {
    faults_.push_back(what + "; the figures are computed without the cache");
}

void CacheCall::finish() {
    if (!open_) return;
    // Cleared before anything that can throw: if told() or the warning raises, the destructor then
    // finds the call closed and does not close the notes or tell the faults a second time.
    open_ = false;
    const py::list said = told();
    if (!said.empty()) module_attr("norvane.logger", "warn_logged")(py::str("; ").attr("join")(said));
}

// Although const, this closes the notes on the Python side, so it must run once per call; open_
// guards both places that use it.
py::list CacheCall::told() const {
    py::list out = module_attr(kCache, "close_notes")(token_);
    for (const std::string& fault : faults_) out.append(py::str(fault));
    return out;
}

bool lost_days(CacheCall& call, const std::vector<std::int64_t>& requested,
               const std::vector<std::int64_t>& read_back, const std::vector<std::int64_t>& unsaved) {
    // Both searches need ascending input. Requested {1, 2, 3, 4} with {1, 4} read back and {3}
    // unsaved leaves {2} lost. The result keeps the order of `requested`, so front and back are
    // the first and last lost days.
    std::vector<std::int64_t> lost;
    for (std::int64_t day : requested)
        if (!std::binary_search(read_back.begin(), read_back.end(), day) &&
            !std::binary_search(unsaved.begin(), unsaved.end(), day))
            lost.push_back(day);
    if (lost.empty()) return false;
    call.fault("cache collection " + std::string(py::repr(call.collection())) + " lost " +
               std::to_string(lost.size()) + " stored day" + (lost.size() == 1 ? "" : "s") + " of " +
               std::string(py::str(call.order_book_id())) + " (" + day_text(lost.front()) +
               (lost.size() == 1 ? "" : " to " + day_text(lost.back())) + ") before they were read back");
    return true;
}

py::object covering_run(const py::object& missed, const char* calendar) {
    const std::vector<std::int64_t> days = ascending_days(missed);
    // front() and back() below need at least one day.
    if (days.empty()) return missed;
    const std::vector<std::int64_t> trading = calendar_days(calendar, days.front(), days.back());
    std::vector<std::int64_t> run;
    // The union keeps missed days that are not in the calendar. Missed {10, 13} with trading days
    // {10, 11, 12, 13} gives a run of four days, so a new list is returned.
    std::set_union(days.begin(), days.end(), trading.begin(), trading.end(), std::back_inserter(run));
    // Equal sizes mean the calendar added nothing. The second test keeps `missed` from being
    // returned as it is when it has more entries than distinct days.
    if (run.size() == days.size() && py::len(missed) == days.size()) return missed;
    return datetime_index_from_days(run).attr("tolist")();
}

py::object read_through(const DayStore& store, const py::object& user_func, py::object order_book_id,
                        py::object dates) {
    // The call's memo around the computation, which reads its own arguments.
    const Door door("read_through", Door::Kind::memo);
    require_text(order_book_id, "order_book_id");
    py::object factory = module_attr(store.module, "benchmark_cache_factory");
    // With caching off, the caller's arguments go straight through, before the dates are read or
    // any notes are opened.
    if (!truthy(factory.attr("cache_enabled"))) return user_func(order_book_id, dates);
    // Read, or refused, as the computation reads its dates: the store asks for
    // those days whatever form (zone, texts, unit) the caller gave them in.
    py::object requested_index = read_days(dates, "dates", store.rule).attr("copy")();
    const std::vector<std::int64_t> requested = ascending_days(requested_index);

    py::object cache = factory.attr("setdefault")(store.key, module_attr(store.module, store.builder));
    py::object info = module_attr(store.module, "logger").attr("info");
    info("read mongodb benchmark cache %s", cache);
    // The factory and registry steps above lie outside any attempt, so their errors reach the
    // caller instead of becoming faults.
    CacheCall call(py::getattr(cache, "collection_name", py::str(cache)), order_book_id);
    // Finishes first, so the fault is told even if the computation then raises. It passes on the
    // dates as the caller gave them and computes them all afresh, dropping anything already
    // computed for the missed days.
    const auto without_cache = [&] {
        call.finish();
        return user_func(order_book_id, dates);
    };
    py::object missed;
    if (!call.attempt("looking up the stored days",
                      [&] { missed = cache.attr("missed_period")(order_book_id, requested_index); }))
        return without_cache();
    std::vector<std::int64_t> unsaved;  // computed now, without a document
    // None means no day is missing, and control goes straight to the read-back. Otherwise both
    // ends are indexed at once, so `missed` must not be empty.
    if (!missed.is_none()) {
        info(store.computing, order_book_id, missed[py::int_(0)], missed[py::int_(-1)]);
        // Must come before `keep` and the run are taken, so that the added days are computed and
        // may be saved too.
        if (store.widen) store.widen(missed);
        const DaySet keep{ascending_days(missed)};
        // Runs outside attempt, so an error of the computation itself reaches the caller. The run
        // may hold days that were not missed; `keep` tells the documents hook which ones to save.
        // With 10 and 13 missed, 11 and 12 can be computed but are not in `keep`.
        py::object computed = user_func(order_book_id, covering_run(missed, "get_trading_dates"));
        py::list docs = store.documents(computed, order_book_id, keep);
        py::list saved_days;
        for (py::handle doc : docs) saved_days.append(doc[py::str("date")]);
        const std::vector<std::int64_t> saved = ascending_days(saved_days);
        // Days computed without yielding a document: keep {10, 11, 13} less saved {10, 13} leaves
        // {11}. lost_days needs them, or it would report them as vanished from the store.
        std::set_difference(keep.days.begin(), keep.days.end(), saved.begin(), saved.end(),
                            std::back_inserter(unsaved));
        if (!call.attempt("saving the computed days", [&] { cache.attr("multi_save")(docs); }))
            return without_cache();
        py::object saved_first = py::none(), saved_last = py::none();
        if (!docs.empty()) {
            saved_first = docs[0][py::str("date")];
            saved_last = docs[docs.size() - 1][py::str("date")];
        }
        info(store.computed, order_book_id, missed[py::int_(0)], missed[py::int_(-1)], saved_first,
             saved_last);
    }

    // Every requested day is read back, computed now or before.
    std::optional<StoredDays> stored;
    // Both start empty and are filled inside the attempts below, so they may be read once those
    // have succeeded.
    std::optional<ReadBack> back;
    // The order matters: `stored` is dereferenced after the first attempt has filled it, and
    // rebuild runs once no day is lost. Building StoredDays and rebuilding inside attempts turns
    // their refusals into faults.
    if (!call.attempt("reading back the days",
                      [&] {
                          stored.emplace(call.collection(), order_book_id,
                                         cache.attr("get_period_data")(order_book_id, requested_index));
                      }) ||
        lost_days(call, requested, stored->days(), unsaved) ||
        !call.attempt("reading back the days", [&] { back.emplace(store.rebuild(*stored)); }))
        return without_cache();
    // A check of the store's own: where it fails, the computation answers.
    py::object check = module_attr(store.module, "assert_sequence_equal");
    for (const py::object& index : back->date_indexes) {
        // attempt would rethrow an AssertionError, so the mismatch is caught here and recorded by
        // hand; other errors still pass through.
        try {
            check(index, requested_index, "check_type"_a = false);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_AssertionError)) throw;
            call.fault("cache collection " + std::string(py::repr(call.collection())) + " gave the " +
                       store.figures + " of " + std::string(py::str(order_book_id)) +
                       " on other dates than the requested ones (" + std::string(py::str(e.value())) + ")");
            return without_cache();
        }
    }
    // Comes after the date check because the new labels may differ from the requested dates. The
    // hook changes the result in place.
    if (store.relabel) store.relabel(back->result, dates, requested_index);
    // A successful call may still have notes to tell, so finish is needed here as well.
    call.finish();
    return back->result;
}

}  // namespace norvane::bridge
