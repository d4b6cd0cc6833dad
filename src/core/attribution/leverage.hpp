// The leverage of a portfolio in its return split: classified weights are
// divided by the leverage ratio, and what leverage adds to the return is kept
// apart from the trading return.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::attribution {

// The multiplier of one ratio for the whole period: a ratio of 0 means no
// leverage (1), any other ratio r gives 1 / r (0 for an infinite ratio).
inline double multiplier_of_ratio(double ratio) noexcept {
    return ratio == 0.0 ? 1.0 : 1.0 / ratio;
}

// The multiplier of one date's ratio: 1 / r, and 1 (weights kept as they are)
// where that is not finite, as for a ratio of 0.
inline double multiplier_of_date(double ratio) noexcept {
    const double m = 1.0 / ratio;
    return std::isfinite(m) ? m : 1.0;
}

// Each date's row of weights times that date's multiplier.
void scale_rows(Panel<double> weights, std::span<const double> multipliers) noexcept;

// Per date, with r the portfolio's return, m its multiplier and h its holding
// return: leverage = r x (1 - m) and trading = m x r - h, so that the two add
// to r - h.
void leverage_and_trading(std::span<const double> returns, std::span<const double> multipliers,
                          std::span<const double> holding, std::span<double> leverage,
                          std::span<double> trading) noexcept;

// Multipliers for weight dates that the dated ratios lack.
struct FilledMultipliers {
    std::vector<std::int64_t> dates;
    std::vector<double> values;
};

// Each of `missing` that a later date of `dates` follows takes that next
// date's multiplier when `bridged(missing date, next date)` says the weights
// are held unchanged from one to the other (a portfolio dated by the
// exchanges over the interbank market's make-up days); the others get none.
FilledMultipliers filled_from_next(std::span<const std::int64_t> dates, std::span<const double> multipliers,
                                   std::span<const std::int64_t> missing,
                                   const std::function<bool(std::int64_t, std::int64_t)>& bridged);

}  // namespace norvane::core::attribution
