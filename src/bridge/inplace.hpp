// Readers of numpy buffers where they lie: a frame's cells come out as a
// column-major view of its block and an index's codes in the narrowest
// integer type; copying or widening a large one costs more than the work on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/api.hpp"
#include "core/panel.hpp"
#include "core/row_codes.hpp"

namespace norvane::bridge {

// The array held alive beside the rows x cols view of its cells, with its
// strides. Hidden like the pybind11 type it holds; it crosses the library
// boundary by value only.
struct __attribute__((visibility("hidden"))) FloatBlock {
    py::array array;
    core::Panel<const double> cells;
};

// `values` checked before any read: a numpy array of native float64, two
// dimensions of exactly rows x cols, aligned, strides whole cells. Anything
// else is a TypeError (kind, dtype) or ValueError (shape, layout) naming `name`.
NORVANE_BRIDGE_API FloatBlock float_block(py::handle values, std::size_t rows, std::size_t cols,
                                          const char* name);

// The row codes of one level of a MultiIndex (-1 for a missing label), read
// in their own integer width, with the array held alive. Hidden like FloatBlock.
struct __attribute__((visibility("hidden"))) LevelCodes {
    py::array array;
    core::RowCodes rows;
    bool missing = false;  // some row's code is -1
};

// index.codes[level], checked first: a 1-D numpy array of signed integers
// (native order) of `rows` codes, each a position in the level or -1; else a
// TypeError or ValueError naming `name`. Read-only arrays are swept once while
// they live.
NORVANE_BRIDGE_API LevelCodes level_codes_in_place(const py::object& index, py::ssize_t level,
                                                   std::size_t rows, const char* name);
// The same for every level of the MultiIndex `index`, its rows as many as pandas counts.
NORVANE_BRIDGE_API void sweep_levels(const py::object& index, const char* name);

}  // namespace norvane::bridge
