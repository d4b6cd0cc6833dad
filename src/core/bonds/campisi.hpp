// Campisi decomposition of a bond's daily return: income (coupon and
// premium-discount), treasury curve (parallel shift and twist) and spread,
// with the valuation preparation it stands on (day-over-day changes along each
// bond's rows, the downgrade fill, treasury rates at each bond's maturity).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/curves/linear.hpp"
#include "core/panel.hpp"

namespace norvane::core::bonds {

// Cells that are all written before they are read: not zeroed first.
template <class T>
struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using Cells = std::vector<double, Uninitialised<double>>;
// Each row's changes since the previous row of its bond (rows in row order;
// bond codes 0 .. n_bonds-1, a row without a bond (< 0) or a bond's first row
// has none: all missing). A fall of the accrued interest is a coupon paid: the
// change is the new accrued.
struct DayChanges {
    Cells accrued_change, delta_ytm, previous_dirty, previous_duration;
};
DayChanges day_changes(std::span<const std::int64_t> bond, std::size_t n_bonds, std::span<const double> ytm,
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
// bond's first date (score / first < 1). Rows carry a date code (< 0 for none,
// which comes first) and `date_key` orders the codes; `score` is indexed by
// rating code.
std::vector<char> fill_ratings_and_find_downgrades(std::span<const std::int64_t> bond,
                                                   std::span<const std::int64_t> date,
                                                   std::span<const std::int64_t> date_key,
                                                   std::span<const char> kept, std::span<std::int32_t> rating,
                                                   std::span<const double> score);

// The treasury curve of each day, a row of `curve` (dates x tenors; -1 for
// none, which reads NaN everywhere), for linear interpolation with
// extrapolation.
std::vector<curves::LinearCurve> day_curves(Panel<const double> curve, std::span<const double> tenors,
                                            std::span<const std::int32_t> curve_row);

// Per row, its day's curve (a position in `curve`, -1 for none) at the row's
// remaining maturity; NaN where there is no day or no maturity.
std::vector<double> rates_at_maturity(std::span<const curves::LinearCurve> curve,
                                      std::span<const std::int64_t> day_of_row,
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
    Cells income, coupon, premium_discount, yield_curve, shift, twist, spread;

    // The seven in this order, the order of the term names.
    std::array<Cells*, 7> parts() {
        return {&income, &coupon, &premium_discount, &yield_curve, &shift, &twist, &spread};
    }
    std::array<const Cells*, 7> parts() const {
        return {&income, &coupon, &premium_discount, &yield_curve, &shift, &twist, &spread};
    }
};
CampisiTerms campisi_terms(const CampisiDays& in);

// A held bond's day that ends in its final payments, after its last
// valuation: its whole return is income, what the payments bring beyond the
// accrued interest is coupon and the rest (the pull to par) premium-discount;
// no curve or spread term moves it.
struct PaidOutTerm {
    std::size_t day;     // term day
    std::size_t column;  // term column
    double income;       // the payments over the last dirty price, less 1
    double coupon;       // (the payments' interest less the last accrued interest) over the last dirty price
};
// The seven terms of such a day, in the order of CampisiTerms::parts (a
// missing value 0).
std::array<double, 7> paid_out_terms(double income, double coupon) noexcept;

// Valuation rows laid on a calendar: bond column c stands on day d in row
// row(d, c) (-1 for none; `bond` maps the term columns onto those of `row`,
// -1 for a bond without rows). A row's static return is its ytm x the day's
// year fraction; its treasury rate change is its rate less the rate of the
// bond's row on the day before, each read on its day's curve at its maturity. Terms come for days 2 .. n-1
// (the term days): day 1 opens the period and day 0 is the day before it.
struct CampisiRows {
    Panel<const std::int32_t> row;       // days x bonds
    std::span<const std::int64_t> bond;  // per term column
    std::span<const double> ytm, accrued_change, previous_dirty, previous_duration, delta_ytm;  // per row
    std::span<const double> maturity;            // per row: remaining maturity in years
    std::span<const curves::LinearCurve> curve;  // per day: the treasury curve
    std::span<const double> year_fraction;       // per day: days since the day before / 365
    std::span<const double> curve_shift;         // per day
    std::span<const char> zero;  // per row: a missing value reads 0 (a downgraded bond); empty for none
    std::span<const PaidOutTerm> paid_out = {};  // bond-days whose terms are the final payments'
};

// A portfolio holding some of the term columns.
struct Holdings {
    Panel<const double> weight;                // weight rows x held bonds
    std::span<const std::int32_t> column;      // per held bond: its term column, -1 for none
    std::span<const std::int64_t> weight_row;  // per term day: its row of weights, -1 for none
    std::span<const std::int64_t> into;        // per term day: a later term day it is added to, -1 for none
};

// The terms of the rows for a portfolio, worked out bond by bond and not kept:
// each bond's terms as campisi_terms gives them, the days with `into` added
// cell by cell to their later day (in the order of the days), then per term
// day not added elsewhere the sum over the held bonds, in their order, of
// weight x term (a missing product skipped; 0 without a weight row). A
// paid-out day's terms are the payments' before it is added anywhere. The
// spread terms are kept for the buckets.
struct HeldTerms {
    std::vector<double> sums;  // term days x the seven terms
    Cells spread;              // term days x term columns
};
HeldTerms held_terms(const CampisiRows& in, const Holdings& held);

// Mean over the tenors of each curve row's change from the row before,
// missing changes skipped (NaN when none, and on row 0). `curve` is dates x tenors.
std::vector<double> mean_curve_shift(Panel<const double> curve);

}  // namespace norvane::core::bonds
