// Arguments that cannot be right, refused by name before anything is computed
// from them: weights that are missing or given twice.
// Shapes these do not read pass: the entry refuses them itself.
#pragma once

#include "bridge/api.hpp"

namespace norvane::bridge {

// Weights of holdings: a Series on a MultiIndex with the levels 'date' and
// 'order_book_id' (in any order, beside others; of two levels, the one beside
// 'date' holds the ids whatever its name). A ValueError names `name`, the id
// and the date of the first weight that is missing (NaN, None) and of the
// first (date, id) given twice under one asset type (where an 'asset_type'
// level tells holdings apart): one weight per holding and date is read, and a
// missing one would be skipped or summed as 0; an infinite one is refused
// alike. Returns the weights the entry reads from there on, as
// require_numbers gives them (a float64 copy of Decimal or nullable ones).
NORVANE_BRIDGE_API py::object refuse_unusable_weights(py::handle weights, const char* name);

// Values of holdings on the same levels (their returns): the first (date, id)
// given twice under one asset type is a ValueError naming `name`, not a
// frame library's failure to align them.
NORVANE_BRIDGE_API void refuse_repeated_rows(py::handle values, const char* name);

}  // namespace norvane::bridge
