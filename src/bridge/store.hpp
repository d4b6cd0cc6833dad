// Read-through MongoDB stores of one document per index and day. The days a
// request misses are computed once, over the run of trading days that covers
// them, so a stored day is the day as a daily request computes it; every
// answer is read back from the store, and a document the store cannot read as
// exactly one day's figures is refused by name, never read as another answer.
// A store is an optimisation: whatever the database does, the call answers as
// without it, and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/api.hpp"
#include "bridge/dates.hpp"

namespace norvane::bridge {

// Ascending distinct day numbers.
struct NORVANE_BRIDGE_API DaySet {
    std::vector<std::int64_t> days;
    bool contains(std::int64_t day) const;
};

// The documents of one index as a store gave them back, checked on the way in:
// each is a document with a `date` at midnight, and a day found twice (racing
// saves where no unique key was in force) is read once where its documents
// agree. Every refusal here and in the readers below is a
// norvane.analysis.cache.UnreadableDocument (a ValueError) naming the
// collection, the index and the day. Document i is the i-th in ascending
// order of day.
class NORVANE_BRIDGE_API StoredDays {
  public:
    StoredDays(py::object collection, py::object order_book_id, py::handle documents);

    std::size_t size() const { return docs_.size(); }
    const std::vector<std::int64_t>& days() const { return days_; }
    // The days as a DatetimeIndex named "date".
    py::object date_index() const;

    // Whether document i has the field.
    bool holds(std::size_t i, const char* name) const;
    // A field of document i, refused when the document lacks it.
    py::object field(std::size_t i, const char* name) const;
    // A field of document i that must be a non-empty list of documents.
    py::list records(std::size_t i, const char* name) const;
    // A stored figure: a float, as a save writes every figure (never an int,
    // a bool or a text, nor an infinity, which no computation gives); None and
    // NaN are a missing value, NaN.
    double number(std::size_t i, py::handle value, const std::string& what) const;
    // A name stored in a record: exactly a text.
    std::string name(std::size_t i, py::handle record, const char* key, const char* field) const;

    [[noreturn]] void refuse(std::size_t i, const std::string& problem) const;
    // The same for the day's number, or none where the document's day is not known.
    [[noreturn]] void refuse_day(std::optional<std::int64_t> day, const std::string& problem) const;

  private:
    py::object collection_, order_book_id_;
    std::vector<py::dict> docs_;
    std::vector<std::int64_t> days_;
};

// The days of `missed` (ascending) with every trading day between its first
// and last, of the client calendar `calendar` ("get_trading_dates",
// "bond.get_trading_dates"): computed over this run, each day follows the
// trading day before it. `missed` itself when it already is that run, else a
// new list of timestamps.
NORVANE_BRIDGE_API py::object covering_run(const py::object& missed, const char* calendar);

// One call's use of a store. The first fault of the database (a PyMongo error
// left after the driver's own retries) or of a stored document (one the store
// cannot read, or a value the driver cannot decode) ends it: the call then
// answers as without the store. What went
// wrong, with what the store noted on the way (norvane.analysis.cache.note),
// reaches the caller once, when the call finishes: a warning of the package
// logger and a DataWarning naming the collection and the causes.
class NORVANE_BRIDGE_API CacheCall {
  public:
    CacheCall(py::object collection, py::object order_book_id);
    ~CacheCall();
    CacheCall(const CacheCall&) = delete;
    CacheCall& operator=(const CacheCall&) = delete;

    // Runs `step` (`doing`, as "saving the computed days"); false when a fault
    // ended it, which is then kept to be told.
    bool attempt(const char* doing, const std::function<void()>& step);
    // A fault the caller found itself (stored days gone before the read-back).
    void fault(const std::string& what);
    // Tells what went wrong, once; nothing when all went well.
    void finish();

    const py::object& collection() const { return collection_; }
    const py::object& order_book_id() const { return order_book_id_; }

  private:
    // What the store noted on the way, then the faults, in the order met.
    py::list told() const;

    py::object collection_, order_book_id_, token_;
    std::vector<std::string> faults_;
    bool open_ = true;
};

// Whether stored days went between the lookup and the read-back: requested
// days (all ascending) not read back, less those computed now without a
// document. Kept as a fault of `call` when some did.
NORVANE_BRIDGE_API bool lost_days(CacheCall& call, const std::vector<std::int64_t>& requested,
                                  const std::vector<std::int64_t>& read_back,
                                  const std::vector<std::int64_t>& unsaved);

// What a module's figures computed or read back give the store.
struct NORVANE_BRIDGE_API ReadBack {
    py::object result;
    std::vector<py::object> date_indexes;  // each must equal the requested dates
};

// One module's read-through store, reached through the module's own names
// `benchmark_cache_factory`, `logger` and `assert_sequence_equal` (read on
// every call) and the registry entry `key` built by the module's `builder`.
struct NORVANE_BRIDGE_API DayStore {
    const char* module;
    const char* key;
    const char* builder;
    const char* computing;  // %-text: id, first and last missed day
    const char* computed;   // %-text: id, first and last missed day, first and last saved day
    const char* figures;    // what the documents hold, for the read-back's error
    // Adds days to the missed ones in place before the run is taken (may be empty).
    std::function<void(py::object& missed)> widen;
    // One document per day of `keep` found in what the computation gave.
    std::function<py::list(const py::object& computed, const py::object& order_book_id, const DaySet& keep)>
        documents;
    // The answer rebuilt from the documents read back.
    std::function<ReadBack(const StoredDays&)> rebuild;
    // Gives the answer, once its dates are checked, the row labels that the
    // computation gives for the requested `dates` (none: the stored days);
    // `index` is them as read, a new DatetimeIndex the hook may name.
    std::function<void(const py::object& result, const py::object& dates, const py::object& index)> relabel =
        {};
    // How the computation reads its dates: the store reads them alike, so
    // that it takes every request the computation takes and refuses the rest.
    Days rule = Days::request;
};

// The store's answer for `dates`, computing and saving the missed days first;
// `user_func(order_book_id, dates)` itself when caching is off.
NORVANE_BRIDGE_API py::object read_through(const DayStore& store, const py::object& user_func,
                                           py::object order_book_id, py::object dates);

}  // namespace norvane::bridge
