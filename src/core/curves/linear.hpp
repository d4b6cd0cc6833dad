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
    std::size_t size() const noexcept { return x_.size(); }

  private:
    std::vector<double> x_;
    std::vector<double> y_;
};

}  // namespace norvane::core::curves
