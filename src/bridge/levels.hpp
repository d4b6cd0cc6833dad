// Label codes for loops in C++: the levels of a pandas MultiIndex (a level's
// position by name, its labels and the code of each row) and the codes of any
// values, taken out once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bridge/api.hpp"
#include "core/row_codes.hpp"

namespace norvane::bridge {

// Position of the level named `name`, none when the index is no MultiIndex or
// has no such level.
NORVANE_BRIDGE_API std::optional<py::ssize_t> find_level(const py::object& index, const char* name);
// Position of the level named `name`; a KeyError naming the level when the
// index is no MultiIndex or has no such level, followed by the levels the index
// has and, when given, the levels `wanted` (a text such as "'date', 'order_book_id'").
NORVANE_BRIDGE_API py::ssize_t level_position(const py::object& index, const char* name,
                                              const char* wanted = nullptr);
// The levels of holdings: 'date' and 'order_book_id' (of two levels, the one
// beside 'date' holds the ids whatever its name); none when the index has no
// such pair.
struct HoldingLevels {
    py::ssize_t date;
    py::ssize_t id;
};
NORVANE_BRIDGE_API std::optional<HoldingLevels> holding_levels(const py::object& index);
// The distinct labels of a level (index.levels[level]), in level order.
NORVANE_BRIDGE_API py::object level_labels(const py::object& index, py::ssize_t level);
// items[i]; a list (pandas' FrozenList of an index's levels or codes is one)
// read directly, without a call of its __getitem__.
NORVANE_BRIDGE_API py::object list_item(py::handle items, py::ssize_t i);
// Each row's code into level_labels (-1 for a missing label), checked as below.
NORVANE_BRIDGE_API std::vector<std::int64_t> level_codes(const py::object& index, py::ssize_t level,
                                                         const char* name = nullptr);

// A MultiIndex built with verify_integrity=False may hold codes past its
// level's labels or below -1, which pandas itself then reads past the level's
// end. A ValueError naming `name` (the argument that carries the index; none:
// the index) and the level for the first such code; `codes` are the level's.
NORVANE_BRIDGE_API void require_codes_in_level(const py::object& index, py::ssize_t level,
                                               const core::RowCodes& codes, const char* name);
// The same for every level of `index` (a MultiIndex: any other passes), read
// in place, before pandas or anything else reads it.
NORVANE_BRIDGE_API void require_codes_in_levels(const py::object& index, const char* name);

// pandas.factorize: the code of each value (-1 for a missing one) and the
// distinct values, in the order first met or sorted. Hidden like the pybind11
// types it holds; it crosses the library boundary by value only.
struct __attribute__((visibility("hidden"))) Factorized {
    std::vector<std::int64_t> codes;
    py::object uniques;
    std::size_t size() const { return static_cast<std::size_t>(py::len(uniques)); }
};
NORVANE_BRIDGE_API Factorized factorize(py::handle values, bool sort);

}  // namespace norvane::bridge
