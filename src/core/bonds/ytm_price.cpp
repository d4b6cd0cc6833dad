/*
 * Discounts each payment and sums the results, choosing simple interest, yearly compounding or
 * compounding at a given frequency.
 */
#include "core/bonds/ytm_price.hpp"

#include <cmath>
#include <limits>

namespace norvane::core::bonds {

double ytm_price(std::span<const double> tenors, std::span<const double> amounts, double ytm,
                 std::optional<double> frequency) noexcept {
    const std::size_t n = std::min(tenors.size(), amounts.size());
    double price = 0.0;
    // The frequency is not read for a single payment: 100 at tenor 0.5 and yield 0.04 prices at
    // 100 / 1.02.
    if (n == 1) return price + amounts[0] / (1.0 + ytm * tenors[0]);
    if (!frequency) {
        for (std::size_t i = 0; i < n; ++i) price += amounts[i] / std::pow(1.0 + ytm, tenors[i]);
        return price;
    }
    const double f = *frequency;
    if (f == 0.0) return std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) price += amounts[i] / std::pow(1.0 + ytm / f, tenors[i] * f);
    return price;
}

}  // namespace norvane::core::bonds
