/*
 * Applies per-date leverage multipliers to weights and returns, and finds multipliers for dates
 * that lack one. Multipliers are matched to rows by position.
 */
#include "core/attribution/leverage.hpp"

#include <cassert>

#include "core/time/shift.hpp"

namespace norvane::core::attribution {

void scale_rows(Panel<double> weights, std::span<const double> multipliers) noexcept {
    assert(multipliers.size() == weights.rows);
    for (std::size_t d = 0; d < weights.rows; ++d)
        for (std::size_t c = 0; c < weights.cols; ++c) weights(d, c) *= multipliers[d];
}

void leverage_and_trading(std::span<const double> returns, std::span<const double> multipliers,
                          std::span<const double> holding, std::span<double> leverage,
                          std::span<double> trading) noexcept {
    assert(multipliers.size() == returns.size() && holding.size() == returns.size());
    for (std::size_t d = 0; d < returns.size(); ++d) {
        // With return 0.03, multiplier 0.8 and holding return 0.02, leverage is 0.006 and trading
        // 0.004, together 0.01. A multiplier of 1 leaves no leverage part.
        leverage[d] = returns[d] * (1.0 - multipliers[d]);
        trading[d] = multipliers[d] * returns[d] - holding[d];
    }
}

FilledMultipliers filled_from_next(std::span<const std::int64_t> dates, std::span<const double> multipliers,
                                   std::span<const std::int64_t> missing,
                                   const std::function<bool(std::int64_t, std::int64_t)>& bridged) {
    FilledMultipliers out;
    for (const std::int64_t d : missing) {
        const auto next = time::next_after(dates, d);
        // The test for a next date comes first, so `bridged` is never asked without one. A skipped
        // date enters neither vector, which keeps dates and values parallel, though possibly
        // shorter than `missing`.
        if (!next || !bridged(d, dates[*next])) continue;
        out.dates.push_back(d);
        out.values.push_back(multipliers[*next]);
    }
    return out;
}

}  // namespace norvane::core::attribution
