// Linear interpolation through a curve's points with extrapolation past either
// end. The arithmetic is that of SciPy's interp1d(kind="linear",
// fill_value="extrapolate"), so a native kernel and a pandas rendering give
// the same numbers to the last bit.
#pragma once

#include <cstddef>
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

}  // namespace norvane::core::curves
