// Convertible bonds: the conversion price in force on a day, and one day's
// return of a bond split into the change of its conversion value and the
// change of its premium over that value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// Conversion-price history in delivered order: the bond code of each row
// (negative: a row of no bond asked for), the day from which it applies (any
// ordered stamp; kNoStamp for a missing one, never in force) and the price.
struct ConversionHistory {
    static constexpr std::int64_t kNoStamp = INT64_MIN;
    std::span<const std::int64_t> bond;
    std::span<const std::int64_t> effective;
    std::span<const double> price;
};

// For each bond code 0..n_bonds-1, the price of its last row in delivered order
// that applies on `day` (effective <= day); NaN when none does.
std::vector<double> price_in_force(const ConversionHistory& history, std::int64_t day, std::size_t n_bonds);

// One bond over one day: closes P, underlying stock closes S and conversion
// ratios r of T-1 and T, and the par value F. Any of them may be NaN.
struct ConvertibleDay {
    double close_prev, close, stock_prev, stock, ratio_prev, ratio, par;
};

struct ConvertibleTerms {
    double holding, premium, underlying;
};

// A bond listed before T, measured from its close of T-1: the holding return
// carries a missing close of T forward from T-1 (a return of 0), while the
// premium and conversion-value terms are then missing. With every
// value present holding == premium + underlying over the denominator P(T-1).
ConvertibleTerms seasoned_terms(const ConvertibleDay& d) noexcept;

// A bond listed on T was subscribed at par: its return of T is its close
// measured from par, wherever its return is read.
double listing_day_return(double close, double par) noexcept;

// A bond listed on T, taken to have stood at par with a conversion value of
// par (no premium) the day before: every term is over F.
ConvertibleTerms listing_day_terms(const ConvertibleDay& d) noexcept;

}  // namespace norvane::core::bonds
