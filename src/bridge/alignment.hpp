// Laying both sides of an attribution on one grid: the sorted union of their
// dates and of their class labels, and the cells and daily values on it as
// float64 copies the caller may change freely; and matching one holdings'
// rows onto another's through their codes.
#pragma once

#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// sorted(set(a) | set(b)) as a list: labels that cannot be ordered are refused
// with the host's TypeError.
NORVANE_BRIDGE_API py::object sorted_label_union(const py::object& a, const py::object& b);
// The union of two date indexes, each date once, ascending.
NORVANE_BRIDGE_API py::object sorted_date_union(const py::object& a, const py::object& b);

// A frame's cells, row-major float64, copied out (never a view of the
// caller's blocks); a TypeError names `name` when it is not a frame of numbers.
NORVANE_BRIDGE_API std::vector<double> owned_cells(py::handle frame, const char* name);

// Weights on the grid: a class's last earlier weight carries over the dates
// without one, and 0 stands before the first and for a class never held.
NORVANE_BRIDGE_API std::vector<double> laid_weights(const py::object& frame, const py::object& dates,
                                                    const py::object& labels, const char* name);
// Returns on the grid: 0 where the grid adds a date or a class; a missing
// value the frame holds stays missing.
NORVANE_BRIDGE_API py::object laid_returns(const py::object& frame, const py::object& dates,
                                           const py::object& labels);

// A series' values in the order of `dates`, when its dates are those same
// dates in any order; otherwise a ValueError naming `name`.
NORVANE_BRIDGE_API std::vector<double> values_on_dates(const py::object& series, const py::object& dates,
                                                       const char* name);

// Whether two indexes hold the same rows: one object, or MultiIndexes of the
// same labels per level and the same codes row by row (equal copies), compared
// without building a label. Anything else is told apart only by matching.
NORVANE_BRIDGE_API bool same_rows(const py::object& a, const py::object& b);

// The values of `series` on the rows of the MultiIndex `rows`, matched label
// by label as a reindex matches them, without building the labels: the levels
// are matched by position through their labels, the rows through their codes
// read in place. NaN where the series has no such row (of repeated ones the
// first counts); a series on no MultiIndex of as many levels matches nothing.
// On a plain index `rows`, a series on one with unique labels is reindexed.
NORVANE_BRIDGE_API std::vector<double> values_on_rows(const py::object& series, const py::object& rows,
                                                      const char* name);

}  // namespace norvane::bridge
