#include "core/linking.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "core/time/shift.hpp"

namespace norvane::core::linking {

double growth_factor(std::span<const double> returns) noexcept {
    // Multiplied in order, as a sequential product, so the period factor
    // agrees with pandas' prod() to the bit.
    double nv = 1.0;
    for (const double r : returns)
        if (!std::isnan(r)) nv *= 1.0 + r;
    return nv;
}

bool has_return_below_minus_one(std::span<const double> returns) noexcept {
    for (const double r : returns)
        if (r < -1.0) return true;  // NaN compares false: a missing day is no loss
    return false;
}

double period_scale(double p_nv, double b_nv) noexcept {
    if (p_nv == b_nv) return b_nv;
    return (p_nv - b_nv) / (std::log(p_nv) - std::log(b_nv));
}

double day_factor(double p, double b) noexcept {
    // log1p(0) is 0 exactly: linking one side against zeros skips a logarithm a day.
    const double lb = b == 0.0 ? 0.0 : std::log1p(b);
    const double alpha = (std::log1p(p) - lb) / (p - b);
    return std::isfinite(alpha) ? alpha : 1.0 / (1.0 + b);
}

void coefficients(std::span<const double> p, std::span<const double> b, double a,
                  std::span<double> out) noexcept {
    assert(p.size() == b.size() && p.size() == out.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a * day_factor(p[i], b[i]);
}

DatedCoefficients with_next_coefficients(std::span<const std::int64_t> dates, std::span<const double> values,
                                         std::span<const std::int64_t> extra) {
    std::vector<std::pair<std::int64_t, double>> rows;
    for (std::size_t i = 0; i < dates.size(); ++i) rows.emplace_back(dates[i], values[i]);
    for (const std::int64_t d : extra) {
        const auto next = time::next_after(dates, d);
        rows.emplace_back(d, next ? values[*next] : std::numeric_limits<double>::quiet_NaN());
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    DatedCoefficients out;
    for (const auto& [d, v] : rows) out.dates.push_back(d), out.values.push_back(v);
    return out;
}

}  // namespace norvane::core::linking
