// Campisi decomposition of a bond's daily return: income (coupon and
// premium-discount), treasury curve (parallel shift and twist) and spread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::bonds {

// For each row, the row before it among the rows of the same group (in row
// order), or -1 for a group's first row.
std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> group);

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
