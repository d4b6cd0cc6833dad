// Campisi decomposition of a bond's daily return: income (coupon and
// premium-discount), treasury curve (parallel shift and twist) and spread,
// with the valuation preparation it stands on (day-over-day changes along each
// bond's rows, the downgrade fill, treasury rates at each bond's maturity).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::bonds {

// For each row, the row before it among the rows of the same group (in row
// order), or -1 for a group's first row and for a row without a group (< 0).
// Groups are codes 0 .. n_groups-1.
std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> group, std::size_t n_groups);

// Each row's changes since the bond's previous row (-1: none, all missing).
// A fall of the accrued interest is a coupon paid: the change is the new accrued.
struct DayChanges {
    std::vector<double> accrued_change, delta_ytm, previous_dirty, previous_duration;
};
DayChanges day_changes(std::span<const std::int64_t> previous, std::span<const double> ytm,
                       std::span<const double> duration, std::span<const double> dirty,
                       std::span<const double> accrued);

// The downgrade fill. Rows carry a bond code (0 .. n_bonds-1, < 0 for none),
// a date key to order them, and a rating code (-1 for a missing rating).
struct DowngradeGaps {
    std::vector<char> kept;  // per bond: a gap in the data and some rating
    bool any_gap = false, any_kept = false;
};
// The bonds with a row that misses a value of the data columns (`gap_row`),
// and of those the ones with at least one rating.
DowngradeGaps downgrade_gaps(std::span<const std::int64_t> bond, std::size_t n_bonds,
                             std::span<const char> gap_row, std::span<const std::int32_t> rating);
// Fills each kept bond's missing ratings along its dates, forward and then
// backward, in place; returns per bond whether some date scores below the
// bond's first date (score / first < 1). `score` is indexed by rating code.
std::vector<char> fill_ratings_and_find_downgrades(std::span<const std::int64_t> bond,
                                                   std::span<const std::int64_t> date_key,
                                                   std::span<const char> kept, std::span<std::int32_t> rating,
                                                   std::span<const double> score);

// Per row, the curve of its day (a row of `curve`, dates x tenors; -1 for
// none) read at the row's remaining maturity by linear interpolation with
// extrapolation; NaN where there is no curve row or no maturity.
std::vector<double> rates_at_maturity(Panel<const double> curve, std::span<const double> tenors,
                                      std::span<const std::int64_t> curve_row,
                                      std::span<const double> maturity);

// One bond's valuation inputs laid out as dates x bonds, on the same grid.
// Row 0 is the first valuation day, which only serves as the previous day of row 1.
struct CampisiDays {
    Panel<const double> static_return;      // ytm x days since the previous day / 365
    Panel<const double> accrued_change;     // change of accrued interest (coupon reset: new accrued)
    Panel<const double> previous_dirty;     // dirty price of the previous valuation row
    Panel<const double> previous_duration;  // modified duration of the previous valuation row
    Panel<const double> delta_ytm;          // change of the yield since the previous row
    Panel<const double> rate_change;        // change of the treasury rate at the bond's maturity
    std::span<const double> curve_shift;    // per date: mean change of the curve's tenors
};

// The seven terms on rows 1..n-1, each row-major (n-1) x bonds. A missing
// value is 0; an infinite coupon return (a zero previous price) is kept.
struct CampisiTerms {
    std::vector<double> income, coupon, premium_discount, yield_curve, shift, twist, spread;
};
CampisiTerms campisi_terms(const CampisiDays& in);

// Mean over the tenors of each curve row's change from the row before,
// missing changes skipped (NaN when none, and on row 0). `curve` is dates x tenors.
std::vector<double> mean_curve_shift(Panel<const double> curve);

}  // namespace norvane::core::bonds
