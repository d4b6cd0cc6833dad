// Tracking risk and the share of it that one class's attribution terms carry:
// sample statistics (divisor n - 1) over the dates where values are present.
#pragma once

#include <span>

#include "core/panel.hpp"

namespace norvane::core::attribution {

// Standard deviation of the present values; NaN with fewer than two.
double sample_std(std::span<const double> x) noexcept;

// Covariance over the dates where both are present; NaN with fewer than two.
double sample_cov(std::span<const double> x, std::span<const double> y) noexcept;

// Per class, cov(active, the class's daily terms) / risk: the class's share of
// the tracking risk `risk` (the standard deviation of `active`). A risk of 0
// or NaN gives NaN shares.
void risk_shares(std::span<const double> active, double risk, Panel<const double> terms,
                 std::span<double> out);

}  // namespace norvane::core::attribution
