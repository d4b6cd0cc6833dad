/*
 * Derives hedge shares from a long to short ratio and sums weights by sign for each date.
 */
#include "core/derivatives/hedge_ratio.hpp"

#include <algorithm>

namespace norvane::core::derivatives {

HedgeCoefficients hedge_coefficients(double ratio) noexcept {
    HedgeCoefficients c;
    // A ratio of 1.25 gives the long side 0.8 and 0.2, the short side keeping 1 and 0. NaN fails
    // this test and takes the other branch.
    if (ratio >= 1.0) {
        c.long_alpha = 1.0 / ratio;
        c.long_market_timing = 1.0 - 1.0 / ratio;
    } else {
        c.short_alpha = ratio;
        c.short_market_timing = 1.0 - ratio;
    }
    return c;
}

void side_weights(std::span<const std::int64_t> date, std::span<const double> weight,
                  std::span<double> long_weight, std::span<double> short_weight) noexcept {
    std::fill(long_weight.begin(), long_weight.end(), 0.0);
    std::fill(short_weight.begin(), short_weight.end(), 0.0);
    for (std::size_t k = 0; k < weight.size(); ++k) {
        if (date[k] < 0) continue;
        const auto slot = static_cast<std::size_t>(date[k]);
        // NaN fails both comparisons, so it enters neither sum.
        if (weight[k] >= 0.0)
            long_weight[slot] += weight[k];
        else if (weight[k] < 0.0)
            short_weight[slot] += weight[k];
    }
}

}  // namespace norvane::core::derivatives
