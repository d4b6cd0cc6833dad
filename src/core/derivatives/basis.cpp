/*
 * Splits derivative returns into a residual and the underlying's move, and multiplies returns by
 * weights, cell by cell or summed by side. The functions share no state and write into storage the
 * caller has sized, without checking indices against it. split_price_returns lets NaN through,
 * whereas the two weighting functions count a NaN product as 0.0.
 */
#include "core/derivatives/basis.hpp"

#include <algorithm>
#include <cmath>

namespace norvane::core::derivatives {

void split_price_returns(const Panel<const double>& asset, const Panel<const double>& underlying,
                         std::span<const std::size_t> underlying_col, std::span<const Quote> quote,
                         const Panel<double>& residual, const Panel<double>& underlying_return) noexcept {
    for (std::size_t d = 0; d < asset.cols; ++d) {
        const std::size_t u = underlying_col[d];
        const bool own_scale = quote[d] == Quote::kOwnScale;
        // Starts at 1 because each return needs the row before; with fewer than two price rows
        // nothing is written.
        for (std::size_t t = 1; t < asset.rows; ++t) {
            const double p0 = asset(t - 1, d), p1 = asset(t, d);
            const double u0 = underlying(t - 1, u), u1 = underlying(t, u);
            if (own_scale) {
                const double moved = (u1 - u0) / u0;
                // Scales cancel out: a fund going from 4.00 to 4.08 over an index going from 4000
                // to 4040 leaves about 0.02 - 0.01 = 0.01.
                residual(t - 1, d) = (p1 - p0) / p0 - moved;
                underlying_return(t - 1, d) = moved;
                continue;
            }
            // The spread is formed first, as the difference of spreads.
            const double pnl = (p1 - u1) - (p0 - u0);
            // Both parts share the divisor p0 so that they add up: P from 100 to 103 and U from 98
            // to 100 give 0.01 and 0.02, together 0.03.
            residual(t - 1, d) = pnl / p0;
            underlying_return(t - 1, d) = (u1 - u0) / p0;
        }
    }
}

void weighted_cells(const Panel<const double>& weight, const Panel<const double>& returns,
                    std::span<const std::int64_t> w_row, std::span<const std::int64_t> r_row,
                    std::span<const std::int64_t> w_col, std::span<const std::int64_t> r_col,
                    const Panel<double>& out) noexcept {
    for (std::size_t i = 0; i < out.rows; ++i) {
        for (std::size_t j = 0; j < out.cols; ++j) {
            double v = 0.0;
            if (w_row[i] >= 0 && r_row[i] >= 0 && w_col[j] >= 0 && r_col[j] >= 0) {
                const double p =
                    weight(static_cast<std::size_t>(w_row[i]), static_cast<std::size_t>(w_col[j])) *
                    returns(static_cast<std::size_t>(r_row[i]), static_cast<std::size_t>(r_col[j]));
                // Only NaN is replaced; an infinite product is stored as it is.
                if (!std::isnan(p)) v = p;
            }
            out(i, j) = v;
        }
    }
}

void side_returns(const WeightedRows& rows, const Panel<const double>& returns, std::span<double> long_side,
                  std::span<double> short_side) noexcept {
    std::fill(long_side.begin(), long_side.end(), 0.0);
    std::fill(short_side.begin(), short_side.end(), 0.0);
    for (std::size_t k = 0; k < rows.weight.size(); ++k) {
        const double w = rows.weight[k];
        if (std::isnan(w) || rows.row[k] < 0 || rows.col[k] < 0) continue;
        const double p =
            w * returns(static_cast<std::size_t>(rows.row[k]), static_cast<std::size_t>(rows.col[k]));
        if (std::isnan(p)) continue;
        // The weight's sign picks the side, not the product's: weight -0.5 with return -0.02 adds
        // 0.01 to the short side.
        auto& side = w >= 0.0 ? long_side : short_side;
        side[static_cast<std::size_t>(rows.date[k])] += p;
    }
}

}  // namespace norvane::core::derivatives
