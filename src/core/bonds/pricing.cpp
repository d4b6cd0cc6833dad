/*
 * Prices a bond's remaining payments as one sum of discounted amounts and searches that sum for
 * the yield of a given price. The price and its derivatives come from the same loop in `sums`,
 * where the number of payments picks simple or compound discounting. `yield_at_price` uses the
 * price alone to test its bracket, then price and duration together for its Newton steps. No state
 * is kept between calls, and input without an answer gives NaN.
 */
#include "core/bonds/pricing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/time/days.hpp"

namespace norvane::core::bonds {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool leap(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Discount factor of one payment and its first two derivatives in the yield.
struct Factor {
    double df, d1, d2;
};

enum class Rule { simple, compound };

Rule rule_of(std::size_t payments) noexcept {
    return payments == 1 ? Rule::simple : Rule::compound;
}

// The first derivative brings down n / f = t, the second (n + 1) / f = t + 1 / f. At y = 0.04 a
// single payment at t = 0.5 gives s = 1 / 1.02 = 0.98039; with f = 2 and t = 1.5, base is 1.02, n
// is 3 and df is 0.94232.
Factor factor(Rule rule, double t, double y, double f) noexcept {
    if (rule == Rule::simple) {
        const double s = 1.0 / (1.0 + y * t);
        return {s, -t * s * s, 2.0 * t * t * s * s * s};
    }
    const double base = 1.0 + y / f, n = t * f;
    return {std::pow(base, -n), -t * std::pow(base, -n - 1.0), t * (t + 1.0 / f) * std::pow(base, -n - 2.0)};
}

YieldMeasures sums(std::span<const double> tenors, std::span<const double> amounts, double y,
                   std::optional<double> frequency, bool derivatives) {
    if (tenors.size() != amounts.size()) throw std::invalid_argument("one tenor per payment");
    if (amounts.empty()) return {0.0, kNaN, kNaN};
    if (compounds_at_zero_frequency(amounts.size(), frequency)) return {kNaN, kNaN, kNaN};
    const Rule rule = rule_of(amounts.size());
    const double f = frequency.value_or(1.0);
    double p = 0.0, d1 = 0.0, d2 = 0.0;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        const Factor k = factor(rule, tenors[i], y, f);
        p += amounts[i] * k.df;
        if (derivatives) {
            d1 += amounts[i] * k.d1;
            d2 += amounts[i] * k.d2;
        }
    }
    // Without `derivatives` d1 and d2 are still 0, so only the price carries meaning.
    return {p, -d1 / p, d2 / p};
}

}  // namespace

bool compounds_at_zero_frequency(std::size_t payments, std::optional<double> frequency) noexcept {
    return payments > 1 && frequency && *frequency == 0.0;
}

double days_in_year_of(std::int64_t day) noexcept {
    return leap(time::civil_from_days(day).year) ? 366.0 : 365.0;
}

// The payment's year divides the whole span, however many years it crosses: 2023-01-01 to
// 2025-01-01 is 731 / 365 = 2.00274.
double tenor_years(std::int64_t value_day, std::int64_t pay_day) noexcept {
    return static_cast<double>(pay_day - value_day) / days_in_year_of(pay_day);
}

double price_at_yield(std::span<const double> tenors, std::span<const double> amounts, double ytm,
                      std::optional<double> frequency) {
    return sums(tenors, amounts, ytm, frequency, false).price;
}

YieldMeasures yield_measures(std::span<const double> tenors, std::span<const double> amounts, double ytm,
                             std::optional<double> frequency) {
    return sums(tenors, amounts, ytm, frequency, true);
}

double yield_at_price(std::span<const double> tenors, std::span<const double> amounts, double price,
                      std::optional<double> frequency, double tolerance) {
    if (amounts.empty() || !std::isfinite(price) || (frequency && !std::isfinite(*frequency)) ||
        compounds_at_zero_frequency(amounts.size(), frequency))
        return kNaN;
    // The price falls as the yield rises; keep a bracket and take Newton steps
    // inside it, halving the bracket whenever a step would leave it.
    double longest = 0.0;
    for (double t : tenors) longest = std::max(longest, t);
    // The bracket starts where the discount base reaches zero: -1 / t for one payment (t = 0.5
    // gives -2), -f for several. The nudge after it keeps the base above zero.
    double lo = amounts.size() == 1 ? -1.0 / std::max(longest, 1e-12) : -frequency.value_or(1.0);
    lo += 1e-9 * std::max(1.0, std::abs(lo));
    double hi = 10.0;
    const auto gap = [&](double y) { return price_at_yield(tenors, amounts, y, frequency) - price; };
    // The negated test also catches a NaN gap, while an infinite price at `lo` passes.
    if (!(gap(lo) >= 0.0 && gap(hi) <= 0.0)) return kNaN;
    double y = 0.03 > lo && 0.03 < hi ? 0.03 : 0.5 * (lo + hi);
    for (int i = 0; i < 200; ++i) {
        const YieldMeasures m = yield_measures(tenors, amounts, y, frequency);
        const double g = m.price - price;
        if (std::abs(g) <= tolerance * std::abs(price)) return y;
        (g > 0.0 ? lo : hi) = y;
        // dP/dy is minus price times duration, so the step adds: a gap of 1 at price 100 and
        // duration 5 raises y by 0.002. A NaN step fails both comparisons below and becomes the
        // midpoint.
        const double next = y + g / (m.price * m.modified_duration);
        y = (next > lo && next < hi) ? next : 0.5 * (lo + hi);
        if (hi - lo <= 4 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(y))) return y;
    }
    return y;
}

}  // namespace norvane::core::bonds
