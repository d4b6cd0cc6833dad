// Holding returns of classified holdings and their sums over a period.
#pragma once

#include <span>

#include "core/panel.hpp"

namespace norvane::core::attribution {

// Per date, the sum over the classes of weight x return; a missing product is
// skipped, and a date without any product holds 0.
void holding_returns(Panel<const double> weights, Panel<const double> returns,
                     std::span<double> out) noexcept;

// The period value of a daily series: the sum of each date's value times its
// linking coefficient. A missing value on either side makes it missing.
double linked_sum(std::span<const double> daily, std::span<const double> linking) noexcept;

}  // namespace norvane::core::attribution
