// Yield arithmetic of a bond's remaining payments as ChinaBond quotes them: the
// dirty price at a yield, its modified duration and convexity, and the yield of
// a price. Shared by the bond factor model and the tests of the sample market.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace norvane::core::bonds {

// Years from a valuation day to a payment day (both days since 1970-01-01):
// whole days over the length of the payment's calendar year (366 in a leap year).
double tenor_years(std::int64_t value_day, std::int64_t pay_day) noexcept;
// The length of the calendar year of a day (days since 1970-01-01): 366 or 365.
double days_in_year_of(std::int64_t day) noexcept;

// Several payments at frequency 0 cannot compound: every function below gives
// NaN for them. A caller that must report it (Python's "float division") asks first.
bool compounds_at_zero_frequency(std::size_t payments, std::optional<double> frequency) noexcept;

// Dirty price of `amounts` paid at `tenors` (years, one per amount) at `ytm`:
//  - a single payment is discounted with simple interest, a / (1 + y t);
//  - several payments without a frequency compound annually, a / (1 + y)^t;
//  - several payments at frequency f compound f times a year, a / (1 + y/f)^(t f).
// Terms are summed in the order given; no payment prices at 0; a NaN yield or
// frequency gives NaN, and so do several payments at frequency 0 (see below).
double price_at_yield(std::span<const double> tenors, std::span<const double> amounts, double ytm,
                      std::optional<double> frequency);

struct YieldMeasures {
    double price;
    double modified_duration;  // -(dP/dy) / P
    double convexity;          // (d2P/dy2) / P
};

// The price and its analytic derivatives at `ytm`, under the conventions above.
YieldMeasures yield_measures(std::span<const double> tenors, std::span<const double> amounts, double ytm,
                             std::optional<double> frequency);

// The yield at which the payments price to `price`, to a relative `tolerance`;
// NaN when no yield does (a price the payments can never reach, no payment, NaN input).
double yield_at_price(std::span<const double> tenors, std::span<const double> amounts, double price,
                      std::optional<double> frequency, double tolerance = 1e-14);

}  // namespace norvane::core::bonds
