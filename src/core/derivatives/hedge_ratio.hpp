// The hedge of a long side against a short side, date by date: how much of
// each side's return offsets the other (alpha) and how much the larger side
// leaves unhedged (market timing), from the ratio of long to absolute short
// weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace norvane::core::derivatives {

struct HedgeCoefficients {
    double long_alpha = 1.0;
    double long_market_timing = 0.0;
    double short_alpha = 1.0;
    double short_market_timing = 0.0;
};

// ratio >= 1: the long side is the larger, 1 / ratio of it is hedged; otherwise
// (a ratio below 1 or undefined) the fraction `ratio` of the short side is.
// An infinite ratio hedges nothing of the long side; an undefined one leaves
// the short coefficients undefined.
HedgeCoefficients hedge_coefficients(double ratio) noexcept;

// Per date slot, the sum of the weights of 0 or above and of those below 0
// (`date`: the slot of each weight, -1 for none). Both outputs start from 0.0.
void side_weights(std::span<const std::int64_t> date, std::span<const double> weight,
                  std::span<double> long_weight, std::span<double> short_weight) noexcept;

}  // namespace norvane::core::derivatives
