#include "bridge/alignment.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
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

py::object sorted_date_union(const py::object& a, const py::object& b) {
    py::object dti = pd().attr("DatetimeIndex");
    if (py::isinstance(a, dti) && py::isinstance(b, dti) && equals(a.attr("dtype"), b.attr("dtype")) &&
        !truthy(a.attr("hasnans")) && !truthy(b.attr("hasnans"))) {
        py::object merged = a.attr("union")(b);
        // union() hands an index equal to its operand back as it is, repeats
        // and order included.
        if (truthy(merged.attr("is_unique"))) {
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
    require_frame(frame, name);
    std::vector<double> cells =
        owned_cells(frame.attr("reindex")("index"_a = dates, "columns"_a = labels), name);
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
        const bool same_dates = py::len(index) == py::len(dates) && truthy(index.attr("is_unique")) &&
                                truthy(index.attr("isin")(dates).attr("all")());
        if (!same_dates)
            raise_builtin(PyExc_ValueError,
                          std::string("Argument '") + name + "' is not on the dates of the category frames");
        laid = series.attr("reindex")(dates);
    }
    return float64_copy(laid, name);
}

bool same_rows(const py::object& a, const py::object& b) {
    if (a.is(b)) return true;
    const py::object multi = pd().attr("MultiIndex");
    if (!py::isinstance(a, multi) || !py::isinstance(b, multi)) return false;
    const auto n = static_cast<std::size_t>(py::len(a));
    const auto levels = static_cast<py::ssize_t>(py::len(a.attr("levels")));
    if (py::len(b) != n || static_cast<py::ssize_t>(py::len(b.attr("levels"))) != levels) return false;
    for (py::ssize_t k = 0; k < levels; ++k)
        if (!truthy(level_labels(a, k).attr("equals")(level_labels(b, k))) ||
            !core::labels::same_codes(level_codes_in_place(a, k, n, nullptr).rows,
                                      level_codes_in_place(b, k, n, nullptr).rows))
            return false;
    return true;
}

std::vector<double> values_on_rows(const py::object& series, const py::object& rows, const char* name) {
    const DoubleArray values = series_numbers(series, name);
    const auto n = static_cast<std::size_t>(py::len(rows));
    const py::object index = series.attr("index");
    const py::object multi = pd().attr("MultiIndex");
    const auto levels = static_cast<py::ssize_t>(py::len(rows.attr("levels")));
    if (!py::isinstance(index, multi) || !py::isinstance(rows, multi) ||
        static_cast<py::ssize_t>(py::len(index.attr("levels"))) != levels)
        return std::vector<double>(n, std::numeric_limits<double>::quiet_NaN());

    // Both sides' codes read in place, the series' mapped onto the labels of
    // `rows`' levels (small: a level holds each label once).
    const auto m = static_cast<std::size_t>(values.size());
    if (m == n && same_rows(index, rows)) return {values.data(), values.data() + values.size()};
    std::vector<LevelCodes> read;
    std::vector<core::RowCodes> from_codes, to_codes;
    std::vector<std::size_t> sizes;
    std::vector<std::vector<std::int64_t>> maps;
    std::uint64_t combinations = 1;
    for (py::ssize_t k = 0; k < levels; ++k) {
        const py::object labels = level_labels(rows, k);
        sizes.push_back(py::len(labels));
        if (__builtin_mul_overflow(combinations, std::max<std::uint64_t>(sizes.back(), 1), &combinations) ||
            combinations > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            // Levels too long to number every combination: pandas matches them.
            const DoubleArray laid = series_numbers(series.attr("reindex")(rows), name);
            return {laid.data(), laid.data() + laid.size()};
        }
        // A level with the same labels maps onto itself: pandas' lookup, the
        // costliest step on a short level, is spared.
        const py::object own = level_labels(index, k);
        maps.push_back(truthy(labels.attr("equals")(own)) ? std::vector<std::int64_t>{}
                                                          : int64s(labels.attr("get_indexer")(own)));
        read.push_back(level_codes_in_place(index, k, m, name));
        from_codes.push_back(read.back().rows);
        read.push_back(level_codes_in_place(rows, k, n, nullptr));
        to_codes.push_back(read.back().rows);
    }
    return core::labels::values_on({from_codes, sizes, maps}, view(values), {to_codes, sizes}, combinations);
}

}  // namespace norvane::bridge
