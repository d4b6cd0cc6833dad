// A bond's daily holding and clean-price returns from consecutive ChinaBond
// short valuations. The valuations carry no coupons: a coupon paid between two
// rows is rebuilt from the fall of the accrued interest, and the calendar days
// between them are bridged with one day's accrual each.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// Valuation rows in the client's order; a row's previous row is the last
// earlier row of the same bond (`bond`: a code per row, 0 .. n_bonds - 1).
// `stamp` is the valuation time in nanoseconds. All spans have one length.
struct ValuationRows {
    std::span<const std::int64_t> bond;
    std::span<const std::int64_t> stamp;
    std::span<const double> accrued_interest_intraday;
    std::span<const double> accrued_interest_eod;
    std::span<const double> residual_principal;
    std::span<const double> dirty_price_eod;
    std::span<const double> clean_price;

    std::size_t size() const noexcept { return bond.size(); }
};

struct HoldingReturns {
    // Against the previous dirty price; 0 where no number results (a bond's
    // first row, a missing price), as the returns of a flat day.
    std::vector<double> holding;
    std::vector<double> clean;
    // Principal repaid since the previous row; NaN on a bond's first row and
    // wherever a residual principal is missing.
    std::vector<double> principal;
};

HoldingReturns holding_returns(const ValuationRows& rows, std::int64_t n_bonds);

}  // namespace norvane::core::bonds
