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
        ordered_ = ordered_ && !std::isnan(x[i]);
    }
}

double LinearCurve::operator()(double t) const noexcept {
    const std::size_t n = x_.size();
    if (n < 2 || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
    // numpy.searchsorted(side="left"), clipped to [1, n - 1].
    std::size_t hi = static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), t) - x_.begin());
    return on_segment(std::clamp<std::size_t>(hi, 1, n - 1), t);
}

double LinearCurve::operator()(double t, std::size_t& segment) const noexcept {
    const std::size_t n = x_.size();
    if (n < 2 || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
    // The clamped searchsorted position is hi when t lies in (x[hi-1], x[hi]],
    // the end segments reaching out past the ends.
    const std::size_t hi = segment;
    const bool holds =
        ordered_ && hi >= 1 && hi <= n - 1 && (hi == 1 || x_[hi - 1] < t) && (hi == n - 1 || t <= x_[hi]);
    if (!holds) {
        const auto found = static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), t) - x_.begin());
        segment = std::clamp<std::size_t>(found, 1, n - 1);
    }
    return on_segment(segment, t);
}

double LinearCurve::on_segment(std::size_t hi, double t) const noexcept {
    const std::size_t lo = hi - 1;
    const double slope = (y_[hi] - y_[lo]) / (x_[hi] - x_[lo]);
    return slope * (t - x_[lo]) + y_[lo];
}

}  // namespace norvane::core::curves
