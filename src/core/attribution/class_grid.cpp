/*
 * Fills gaps in dates x classes panels in place and reduces them to one value per class. Weights
 * are to be carried forward before returns are substituted: the substitution compares weights with
 * 0, which a NaN fails, so a missing weight would not count as unheld. The sums and means skip NaN
 * cells.
 */
#include "core/attribution/class_grid.hpp"

#include <cassert>
#include <cmath>
#include <limits>

namespace norvane::core::attribution {

void carry_weights_forward(Panel<double> weights) noexcept {
    for (std::size_t c = 0; c < weights.cols; ++c) {
        // Restarts for each class. An explicit 0 is carried like any other weight: NaN, 0.4, NaN,
        // 0, NaN becomes 0, 0.4, 0.4, 0, 0.
        double last = 0.0;
        for (std::size_t d = 0; d < weights.rows; ++d) {
            double& w = weights(d, c);
            if (std::isnan(w))
                w = last;
            else
                last = w;
        }
    }
}

void substitute_unheld_returns(Panel<const double> p_weights, Panel<const double> b_weights,
                               Panel<double> p_returns, Panel<double> b_returns) noexcept {
    for (std::size_t d = 0; d < p_weights.rows; ++d)
        for (std::size_t c = 0; c < p_weights.cols; ++c) {
            // The order matters: the second line reads what this one may have written, so where
            // both weights are 0 the benchmark's return is copied over and back unchanged.
            if (p_weights(d, c) == 0.0) p_returns(d, c) = b_returns(d, c);
            if (b_weights(d, c) == 0.0) b_returns(d, c) = p_returns(d, c);
        }
}

void column_sums(Panel<const double> cells, std::span<double> out) noexcept {
    assert(out.size() == cells.cols);
    for (std::size_t c = 0; c < cells.cols; ++c) {
        double sum = 0.0;
        for (std::size_t d = 0; d < cells.rows; ++d)
            if (!std::isnan(cells(d, c))) sum += cells(d, c);
        out[c] = sum;
    }
}

void column_means(Panel<const double> cells, std::span<double> out) noexcept {
    assert(out.size() == cells.cols);
    for (std::size_t c = 0; c < cells.cols; ++c) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t d = 0; d < cells.rows; ++d)
            if (!std::isnan(cells(d, c))) {
                sum += cells(d, c);
                ++n;
            }
        out[c] = n == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(n);
    }
}

}  // namespace norvane::core::attribution
