/*
 * Turns index quotes and annual rates into benchmark series, one output per input, with NaN
 * standing for a missing value.
 */
#include "core/benchmark.hpp"

#include <cmath>
#include <limits>

namespace norvane::core::benchmark {

std::vector<double> padded_changes(std::span<const double> prices) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> out(prices.size(), kNaN);
    double last = kNaN;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        // A gap repeats the last price, so 100, NaN, 110 gives the changes NaN, 0, 0.1.
        const double price = std::isnan(prices[i]) ? last : prices[i];
        if (i > 0) out[i] = price / last - 1.0;
        last = price;
    }
    return out;
}

std::vector<double> compounded_shares(std::span<const double> rates, double exponent) {
    std::vector<double> out(rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) out[i] = std::pow(1.0 + rates[i], exponent) - 1.0;
    return out;
}

}  // namespace norvane::core::benchmark
