// Object columns of texts read natively: an exact str compared by its
// contents, so that a long column of a few distinct texts (ratings, bond
// types) is coded, and copied, without a Python call per row.
#pragma once

#include <cstdint>
#include <span>

#include "bridge/api.hpp"
#include "bridge/levels.hpp"

namespace norvane::bridge {

// Rows `take` of a 1-D object array, as a new object array. Each exact str is
// replaced by the first equal one met (a column of few distinct texts then
// refers to few objects); any other value is kept as it is. A TypeError
// naming `name` unless `values` is such an array.
NORVANE_BRIDGE_API py::array taken_objects(py::handle values, std::span<const std::int64_t> take,
                                           const char* name);

// pandas.isna of one value: texts, None and floats answered natively, anything
// else asked of pandas (whose answer for a list, an array, is refused as a
// truth value).
NORVANE_BRIDGE_API bool is_missing(py::handle value);

// pandas.factorize of a column (a Series): each value's code in the order the
// values are first met, -1 for a missing one, and the distinct values (the
// first object of each) as a list. Object columns of texts and missing values
// (None, NaN) are coded natively; any other is handed to pandas.
NORVANE_BRIDGE_API Factorized factorize_texts(py::handle column);

// Exact texts, each greater than the one before (Python's order).
NORVANE_BRIDGE_API bool ascending_texts(const py::list& labels);

}  // namespace norvane::bridge
