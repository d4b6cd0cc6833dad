/*
 * Finds the target row of each delivered row by its own binary search and adds into it, so
 * delivered dates may come in any order or repeat.
 */
#include "core/time/roll.hpp"

#include <algorithm>
#include <cmath>

namespace norvane::core::time {

std::vector<double> roll_forward(std::span<const std::int64_t> requested,
                                 std::span<const std::int64_t> delivered, Panel<const double> values) {
    const std::size_t cols = values.cols;
    std::vector<double> out(requested.size() * cols, 0.0);
    for (std::size_t d = 0; d < delivered.size(); ++d) {
        // With 5 and 8 requested, a delivery on 6 lands on 8.
        const auto at = std::lower_bound(requested.begin(), requested.end(), delivered[d]);
        if (at == requested.end()) continue;
        const auto r = static_cast<std::size_t>(at - requested.begin());
        for (std::size_t c = 0; c < cols; ++c) {
            const double v = values(d, c);
            // One NaN added would turn the whole sum into NaN.
            if (!std::isnan(v)) out[r * cols + c] += v;
        }
    }
    return out;
}

}  // namespace norvane::core::time
