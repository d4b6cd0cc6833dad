// The levels of a pandas MultiIndex: a level's position by name, its labels and
// the code of each row, taken out once for a loop in C++.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// Position of the level named `name`; KeyError "Level <name> not found" when the
// index is no MultiIndex or has no such level, followed by the levels the index
// has and, when given, the levels `wanted` (a text such as "'date', 'order_book_id'").
NORVANE_BRIDGE_API py::ssize_t level_position(const py::object& index, const char* name,
                                              const char* wanted = nullptr);
// The distinct labels of a level (index.levels[level]), in level order.
NORVANE_BRIDGE_API py::object level_labels(const py::object& index, py::ssize_t level);
// Each row's code into level_labels (-1 for a missing label).
NORVANE_BRIDGE_API std::vector<std::int64_t> level_codes(const py::object& index, py::ssize_t level);

}  // namespace norvane::bridge
