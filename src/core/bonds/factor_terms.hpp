// One bond-day's price move explained by re-pricing the bond's remaining
// payments, as seen on the previous day, at three yields: the previous yield,
// the yield rolled down the bond's own valuation curve (carry) and the yield
// moved by the treasury curve's shift (interest rate). Key-rate durations and
// convexity of the previous day split the interest-rate part along the
// treasury spot curve's change.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "core/curves/linear.hpp"
#include "core/panel.hpp"

namespace norvane::core::bonds {

// Key tenors in years, in the order of the key-rate columns.
inline constexpr std::array<double, 8> kKeyTenors{0.25, 0.5, 1.0, 3.0, 5.0, 7.0, 10.0, 30.0};

// The columns of a day's terms, in order.
enum Term : std::size_t {
    kChange,
    kCarry,
    kSpread,
    kInterestRate,
    kDuration,
    kConvexity,
    kHigherOrder,
    kKeyRate0,  // kKeyRate0 + k for kKeyTenors[k]
    kTermCount = kKeyRate0 + kKeyTenors.size(),
};

// A bond's remaining payments as seen on the previous day and the yields they
// are priced from.
struct Repricing {
    std::span<const double> tenors;   // years from the previous day
    std::span<const double> amounts;  // one per tenor
    // Compounding frequency; absent for annual compounding. A frequency of 0
    // (an amortising zero-coupon bond) compounds annually too.
    std::optional<double> frequency;
    double previous_ytm;
    double previous_time_to_maturity;
    double current_time_to_maturity;
    double previous_dirty_price;  // the valuation's, which the model prices are scaled to
};

// Model prices agree with bonds::price_at_yield to a few units in the last
// place (one logarithm per yield, an exponential per payment).
struct ModelPrices {
    double carry;   // at the yield rolled down `issuer` from the previous to the current maturity
    double change;  // at the yield moved by the treasury curve's shift at the current maturity
};

ModelPrices model_prices(const Repricing& bond, const curves::LinearCurve& issuer,
                         const curves::LinearCurve& treasury_now, const curves::LinearCurve& treasury_before);

// One row per bond of the day; NaN where the bond lacks the input.
struct DayRows {
    std::span<const double> carry_price;  // model dirty prices, NaN where not priced
    std::span<const double> change_price;
    std::span<const double> previous_accrued_interest;
    std::span<const double> previous_clean_price;
    std::span<const double> previous_dirty_price;
    std::span<const double> current_clean_price;
    std::span<const double> principal_payment;
    // rows x 8 key-rate durations and the effective convexity of the previous
    // day; `has_exposure` is 0 for a bond without exposures (its key-rate
    // terms, duration and convexity are NaN, not summed to 0).
    Panel<const double> key_rate_durations;
    std::span<const double> convexity;
    std::span<const char> has_exposure;

    std::size_t size() const noexcept { return carry_price.size(); }
};

// The day's terms (rows x kTermCount, row-major, columns in Term order).
// `spot_change` is the treasury spot curve's change at each key tenor and
// `mean_spot_change` its mean over all the curve's tenors.
void factor_terms(const DayRows& rows, const std::array<double, 8>& spot_change, double mean_spot_change,
                  Panel<double> out);

// The terms (kTermCount, in Term order) of a bond-day that ends in the
// bond's final payments, which leave no price to reprice: the pull of the
// price to par is carry (`clean_return`: the principal paid less the previous
// clean price, over the previous dirty price), the interest paid beyond the
// accrued is coupon (no term of these), and no rate or spread moves them.
void paid_out_terms(double clean_return, std::span<double> out) noexcept;

// Mean of the values that are numbers, summed as numpy sums; NaN when none is.
double mean_of_numbers(std::span<const double> values);

}  // namespace norvane::core::bonds
