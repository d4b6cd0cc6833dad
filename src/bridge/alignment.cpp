/*
 * Puts pandas frames and series on a shared grid by asking pandas to unite, reindex and compare
 * labels, then hands most results back as float64 vectors that own their numbers. A caller first
 * builds the date and label unions, then passes them as the grid to the functions that lay weights
 * and returns. Rows under a MultiIndex take another path: labels are matched once per level, and
 * the rows are then matched through integer codes alone. Where the codes cannot be used, pandas'
 * own reindex does the matching, or the result is all NaN.
 */
#include "bridge/alignment.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "core/attribution/class_grid.hpp"
#include "core/labels.hpp"

namespace norvane::bridge {

py::object sorted_label_union(const py::object& a, const py::object& b) {
    return builtin("sorted")(py::set(a) | py::set(b));
}

// Two date indexes of one dtype without missing dates are united by pandas; everything else goes
// through Python sets, which need labels that hash and compare with each other.
py::object sorted_date_union(const py::object& a, const py::object& b) {
    py::object dti = pd().attr("DatetimeIndex");
    if (py::isinstance(a, dti) && py::isinstance(b, dti) && equals(a.attr("dtype"), b.attr("dtype")) &&
        !truthy(a.attr("hasnans")) && !truthy(b.attr("hasnans"))) {
        py::object merged = a.attr("union")(b);
        // union() hands an index equal to its operand back as it is, repeats
        // and order included.
        if (truthy(merged.attr("is_unique"))) {
            // An index united with its equal can come back unsorted, so order is checked even
            // after uniqueness. With both sides holding 2 January twice, the merged index is not
            // unique and the set path below reduces it to one date.
            if (!truthy(merged.attr("is_monotonic_increasing"))) merged = merged.attr("sort_values")();
            return merged;
        }
    }
    return pd().attr("Index")(sorted_label_union(a, b));
}

namespace {

// The values of a frame or a series as float64 numbers, copied out.
std::vector<double> float64_copy(const py::object& values_of, const char* name) {
    py::object values;
    try {
        values = values_of.attr("to_numpy")("dtype"_a = "float64");
    } catch (py::error_already_set& e) {
        // Only failed conversions are reworded to name the argument; any other Python exception
        // passes through unchanged.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must hold numbers");
    }
    const DoubleArray a = DoubleArray::ensure(values);
    if (!a) throw py::error_already_set();
    return {a.data(), a.data() + a.size()};
}

}  // namespace

std::vector<double> owned_cells(py::handle frame, const char* name) {
    require_frame(frame, name);
    return float64_copy(py::reinterpret_borrow<py::object>(frame), name);
}

std::vector<double> laid_weights(const py::object& frame, const py::object& dates, const py::object& labels,
                                 const char* name) {
    // Checked before reindex is called, because owned_cells sees only the reindexed result and
    // could not name a wrong argument in time.
    require_frame(frame, name);
    std::vector<double> cells =
        owned_cells(frame.attr("reindex")("index"_a = dates, "columns"_a = labels), name);
    // Reindexing leaves NaN in the cells the grid adds. The panel is laid over the vector's own
    // memory, so the fill changes the cells returned below.
    core::attribution::carry_weights_forward(
        core::Panel<double>::row_major(cells.data(), py::len(dates), py::len(labels)));
    return cells;
}

py::object laid_returns(const py::object& frame, const py::object& dates, const py::object& labels) {
    return frame.attr("reindex")("index"_a = dates, "columns"_a = labels, "fill_value"_a = 0);
}

std::vector<double> values_on_dates(const py::object& series, const py::object& dates, const char* name) {
    require_series(series, name);
    py::object index = series.attr("index");
    py::object laid = series;
    if (!truthy(index.attr("equals")(dates))) {
        // Equal length, a unique index and every label found in `dates` together prove a
        // reordering. Index [a, b] against dates [a, a] fails because b is not found, so repeated
        // dates cannot slip through.
        const bool same_dates = py::len(index) == py::len(dates) && truthy(index.attr("is_unique")) &&
                                truthy(index.attr("isin")(dates).attr("all")());
        if (!same_dates)
            raise_builtin(PyExc_ValueError,
                          std::string("Argument '") + name + "' is not on the dates of the category frames");
        laid = series.attr("reindex")(dates);
    }
    return float64_copy(laid, name);
}

// True is proof of equal rows, false is not proof of a difference: two separate plain indexes give
// false even when equal, and so do levels listing the same labels in another order, since their
// codes then differ.
bool same_rows(const py::object& a, const py::object& b) {
    if (a.is(b)) return true;
    const py::object multi = pd().attr("MultiIndex");
    if (!py::isinstance(a, multi) || !py::isinstance(b, multi)) return false;
    const auto n = static_cast<std::size_t>(py::len(a));
    const auto levels = static_cast<py::ssize_t>(py::len(a.attr("levels")));
    // Equal lengths are settled first because `n` is used below to read the codes of both indexes.
    if (py::len(b) != n || static_cast<py::ssize_t>(py::len(b.attr("levels"))) != levels) return false;
    for (py::ssize_t k = 0; k < levels; ++k)
        if (!truthy(level_labels(a, k).attr("equals")(level_labels(b, k))) ||
            !core::labels::same_codes(level_codes_in_place(a, k, n, nullptr).rows,
                                      level_codes_in_place(b, k, n, nullptr).rows))
            return false;
    return true;
}

namespace {

// The texts of an index of objects, where every label is exactly a str.
std::optional<std::span<PyObject* const>> texts_of(const py::object& labels) {
    py::object values = labels.attr("values");
    if (!py::isinstance<py::array>(values)) return std::nullopt;
    const auto array = py::reinterpret_borrow<py::array>(values);
    // The span steps one pointer at a time, so a strided view, such as every second item of an
    // array, is turned away.
    if (array.dtype().kind() != 'O' || array.ndim() != 1 || array.strides(0) != sizeof(PyObject*))
        return std::nullopt;
    const std::span<PyObject* const> items{static_cast<PyObject* const*>(array.data()),
                                           static_cast<std::size_t>(array.shape(0))};
    // A subclass of str may define its own hash or equality, so only exact strings qualify for the
    // dict lookup.
    for (PyObject* item : items)
        if (!PyUnicode_CheckExact(item)) return std::nullopt;
    return items;
}

// The position among a level's `labels` of each label of `own` (another
// index's level), -1 for one it lacks; empty where the labels are the same. A
// short level is looked up through pandas at a cost far above its size: texts
// (ids, asset types) are found through a dict, which finds a text exactly as
// pandas does.
std::vector<std::int64_t> level_map(const py::object& labels, const py::object& own) {
    // An empty result means codes can be used unchanged, not that nothing matched.
    if (truthy(labels.attr("equals")(own))) return {};
    const std::optional<std::span<PyObject* const>> to = texts_of(labels);
    const std::optional<std::span<PyObject* const>> from = to ? texts_of(own) : std::nullopt;
    if (!from) return int64s(labels.attr("get_indexer")(own));
    py::dict at;
    // With labels [A, B, C] and own [C, X], the dict holds A:0, B:1, C:2 and the result is [2,
    // -1].
    for (std::size_t i = 0; i < to->size(); ++i) at[py::handle((*to)[i])] = py::int_(i);
    std::vector<std::int64_t> out(from->size(), -1);
    // A null result means either an absent key or a failed lookup; only the Python error state
    // tells them apart.
    for (std::size_t i = 0; i < from->size(); ++i)
        if (PyObject* found = PyDict_GetItemWithError(at.ptr(), (*from)[i]))
            out[i] = PyLong_AsLongLong(found);
        else if (PyErr_Occurred())
            throw py::error_already_set();
    return out;
}

}  // namespace

std::vector<double> values_on_rows(const py::object& series, const py::object& rows, const char* name) {
    const auto n = static_cast<std::size_t>(py::len(rows));
    const auto nothing = [n] { return std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()); };
    const py::object index = series.attr("index");
    const py::object multi = pd().attr("MultiIndex");
    if (!py::isinstance(rows, multi)) {
        // Plain labels (holdings on dates alone): pandas matches them, where it can.
        if (py::isinstance(index, multi)) return nothing();
        py::object laid = series;
        // Equality is tested before uniqueness so that a series already on these rows keeps its
        // values even with repeated labels; reindexing from repeated labels would raise.
        if (!truthy(index.attr("equals")(rows))) {
            if (!truthy(index.attr("is_unique"))) return nothing();
            laid = series.attr("reindex")(rows);
        }
        const DoubleArray v = series_numbers(laid, name);
        return {v.data(), v.data() + v.size()};
    }
    const DoubleArray values = series_numbers(series, name);
    const auto levels = static_cast<py::ssize_t>(py::len(rows.attr("levels")));
    if (!py::isinstance(index, multi) || static_cast<py::ssize_t>(py::len(index.attr("levels"))) != levels)
        return nothing();

    // Both sides' codes read in place, the series' mapped onto the labels of
    // `rows`' levels (small: a level holds each label once).
    const auto m = static_cast<std::size_t>(values.size());
    // Identical rows need no matching, so the values are copied straight out, repeated rows
    // included.
    if (m == n && same_rows(index, rows)) return {values.data(), values.data() + values.size()};
    std::vector<LevelCodes> read;
    std::vector<core::RowCodes> from_codes, to_codes;
    std::vector<std::size_t> sizes;
    std::vector<std::vector<std::int64_t>> maps;
    std::uint64_t combinations = 1;
    for (py::ssize_t k = 0; k < levels; ++k) {
        const py::object labels = level_labels(rows, k);
        sizes.push_back(py::len(labels));
        // The product of the level sizes bounds the row numbers: levels of 250 and 4000 labels
        // give 1,000,000 combinations. When it cannot be widened further, the maps gathered so far
        // are dropped and the whole series is reindexed.
        if (!core::labels::widen(combinations, sizes.back())) {
            // Levels too long to number every combination: pandas matches them.
            const DoubleArray laid = series_numbers(series.attr("reindex")(rows), name);
            return {laid.data(), laid.data() + laid.size()};
        }
        // Levels pair up by position, not by name. Both sides end up numbered by the labels of
        // `rows`: if those are [A, B] and the series' level is [B, X], the map is [1, -1], so its
        // code 0 becomes 1 and its code 1 matches no row.
        maps.push_back(level_map(labels, level_labels(index, k)));
        read.push_back(level_codes_in_place(index, k, m, name));
        from_codes.push_back(read.back().rows);
        // `read` holds what was read for both sides until values_on has returned.
        read.push_back(level_codes_in_place(rows, k, n, nullptr));
        to_codes.push_back(read.back().rows);
    }
    return core::labels::values_on({from_codes, sizes, maps}, view(values), {to_codes, sizes}, combinations);
}

}  // namespace norvane::bridge
