// Bond holding returns from ChinaBond valuation rows: the per-bond pass that
// keeps one row a day, leaves out unrequested days and places the returns on
// the requested dates and ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// Valuation rows in the client's order: a bond's rows ascending by date, the
// rows of different bonds possibly interleaved. `bond` is a code per row (a
// negative code marks a row without a bond, which takes no part); `stamp` is the
// valuation time in nanoseconds. All spans have one length.
struct ValuationRows {
    std::span<const std::int64_t> bond;
    std::span<const std::int64_t> stamp;
    std::span<const double> dirty_price_eod;
    std::span<const double> accrued_interest_intraday;
    std::span<const double> accrued_interest_eod;
    std::span<const double> residual_principal;

    std::size_t size() const noexcept { return bond.size(); }
};

// Rows to keep: of the rows sharing one bond and one stamp, the first one.
std::vector<std::size_t> first_of_each_day(const ValuationRows& rows, std::int64_t n_bonds);

// Days (days since 1970-01-01, ascending, distinct) of the kept rows that lie
// off the requested days (`requested`: nanosecond stamps), a bond's first kept
// row aside: the base of its first return is never a candidate for dropping.
std::vector<std::int64_t> unrequested_days(const ValuationRows& rows, std::span<const std::size_t> keep,
                                           std::int64_t n_bonds, std::span<const std::int64_t> requested);

// `keep` without the rows on the given days (ascending day numbers), a bond's
// first kept row always kept, so the next return runs across the dropped day.
std::vector<std::size_t> without_days(const ValuationRows& rows, std::span<const std::size_t> keep,
                                      std::int64_t n_bonds, std::span<const std::int64_t> days);

// Holding return of each kept row (`keep` as from first_of_each_day, ascending)
// against the bond's previous kept row: the change of the dirty price plus the
// principal repaid and the coupon inferred from the fall of the accrued
// interest, over the previous dirty price. NaN on a bond's first row and
// wherever the return is not a finite number (a missing field, a zero base).
// out[k] belongs to row keep[k].
void holding_returns(const ValuationRows& rows, std::span<const std::size_t> keep, std::int64_t n_bonds,
                     std::span<double> out);

// The dates x ids panel (row-major, 0.0 where nothing was computed) of the
// finite returns of the kept rows: a row lands on every requested date equal to
// its stamp and on every requested column of its bond (`column_bond`: the bond
// code of each requested id, negative when the client has no such bond).
std::vector<double> returns_panel(const ValuationRows& rows, std::span<const std::size_t> keep,
                                  std::span<const double> returns, std::span<const std::int64_t> dates,
                                  std::span<const std::int64_t> column_bond, std::int64_t n_bonds);

}  // namespace norvane::core::bonds
