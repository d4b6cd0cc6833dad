// The market's bond holding returns from ChinaBond valuation rows: the rows
// kept (one a day) for the one holding-return kernel, the returns of days that
// are no return date compounded into the next, and the returns placed on the
// requested dates and ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bonds/holding_returns.hpp"

namespace norvane::core::bonds {

// Rows to keep: of the rows sharing one bond and one stamp, the first one.
std::vector<std::size_t> first_of_each_day(const ValuationRows& rows, std::int64_t n_bonds);

// Days (days since 1970-01-01, ascending, distinct) of the kept rows that lie
// off the requested days (`requested`: nanosecond stamps), a bond's first kept
// row aside: the base of its first return is never a candidate for dropping.
std::vector<std::int64_t> unrequested_days(const ValuationRows& rows, std::span<const std::size_t> keep,
                                           std::int64_t n_bonds, std::span<const std::int64_t> requested);

// The returns of the kept rows on the given days (ascending day numbers; days
// whose move belongs to the next return date) compounded into the same bond's
// next kept row: (1 + r1)(1 + r2) - 1. A bond's first kept row is only a base
// and carries nothing; a move with no later row of its bond is lost.
void compound_carried(const ValuationRows& rows, std::span<const std::size_t> keep, std::int64_t n_bonds,
                      std::span<const std::int64_t> days, std::span<double> returns);

// Each bond's last kept row (n_bonds of them; SIZE_MAX for a bond without one).
std::vector<std::size_t> last_kept_rows(const ValuationRows& rows, std::span<const std::size_t> keep,
                                        std::int64_t n_bonds);

// The dates x ids panel (row-major, `empty` where nothing was computed) of the
// finite returns of the kept rows: a row lands on every requested date equal to
// its stamp and on every requested column of its bond (`column_bond`: the bond
// code of each requested id, negative when the client has no such bond).
std::vector<double> returns_panel(const ValuationRows& rows, std::span<const std::size_t> keep,
                                  std::span<const double> returns, std::span<const std::int64_t> dates,
                                  std::span<const std::int64_t> column_bond, std::int64_t n_bonds,
                                  double empty = 0.0);

}  // namespace norvane::core::bonds
