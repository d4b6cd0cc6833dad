// Linear interpolation through a curve's points with extrapolation past either
// end. The arithmetic is that of SciPy's interp1d(kind="linear",
// fill_value="extrapolate"), so a native kernel and a pandas rendering give
// the same numbers to the last bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace norvane::core::curves {

class LinearCurve {
  public:
    LinearCurve() = default;
    // Points in any order (stably sorted by x, as SciPy sorts them).
    LinearCurve(std::span<const double> x, std::span<const double> y);

    // NaN when the curve has fewer than two points or t is NaN.
    double operator()(double t) const noexcept;
    // The same value, the search for t's segment begun at `segment` (found for
    // a nearby t, on this curve or one with the same points along x), which
    // is then t's own.
    double operator()(double t, std::size_t& segment) const noexcept;
    std::size_t size() const noexcept { return x_.size(); }

  private:
    double on_segment(std::size_t hi, double t) const noexcept;
    bool ordered_ = true;  // no point is NaN: x ascends strictly where it does not repeat
    std::vector<double> x_;
    std::vector<double> y_;
};

// Inline: called once per bond-day in the hot loops.
inline double LinearCurve::operator()(double t, std::size_t& segment) const noexcept {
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

inline double LinearCurve::on_segment(std::size_t hi, double t) const noexcept {
    const std::size_t lo = hi - 1;
    const double slope = (y_[hi] - y_[lo]) / (x_[hi] - x_[lo]);
    return slope * (t - x_[lo]) + y_[lo];
}

}  // namespace norvane::core::curves
