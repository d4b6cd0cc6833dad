// A dates x classes grid of weights or returns, once both sides of an
// attribution have been laid on one set of dates and classes.
#pragma once

#include <span>

#include "core/panel.hpp"

namespace norvane::core::attribution {

// A holding carries over the dates without a weight of its own; before the
// first weight, and for a class never held, the weight is 0.
void carry_weights_forward(Panel<double> weights) noexcept;

// Where a side holds nothing of a class on a date its return there is taken
// from the other side, the portfolio's first: an unheld cell then adds no
// selection, and its allocation is priced at the return that was earned.
// Where neither side holds the class both take the benchmark's return.
void substitute_unheld_returns(Panel<const double> p_weights, Panel<const double> b_weights,
                               Panel<double> p_returns, Panel<double> b_returns) noexcept;

// Per class, the sum over the dates of the present values (0 when none).
void column_sums(Panel<const double> cells, std::span<double> out) noexcept;

// Per class, the mean over the dates of the present values (NaN when none).
void column_means(Panel<const double> cells, std::span<double> out) noexcept;

}  // namespace norvane::core::attribution
