/*
 * Sorts a curve's points once, then evaluates the line through the two points around t.
 */
#include "core/curves/linear.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace norvane::core::curves {

LinearCurve::LinearCurve(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    x_.reserve(n);
    y_.reserve(n);
    for (std::size_t i : order) {
        x_.push_back(x[i]);
        y_.push_back(y[i]);
        // One NaN in x clears the flag for good, which makes the overload with a segment search
        // every time.
        ordered_ = ordered_ && !std::isnan(x[i]);
    }
}

double LinearCurve::operator()(double t) const noexcept {
    const std::size_t n = x_.size();
    if (n < 2 || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
    // numpy.searchsorted(side="left"), clipped to [1, n - 1].
    std::size_t hi = static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), t) - x_.begin());
    // For x of 1, 2, 5, t = 0.5 finds 0 and is raised to 1, while t = 9 finds 3 and is lowered to
    // 2.
    return on_segment(std::clamp<std::size_t>(hi, 1, n - 1), t);
}

}  // namespace norvane::core::curves
