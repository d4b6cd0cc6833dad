// Many named curves over many days, delivered as long rows of (curve, day,
// tenor, rate): the interpolator of one curve on one day, built on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/curves/linear.hpp"

namespace norvane::core::curves {

class CurvesByDay {
  public:
    // A curve code and a day code per row (negative for a row without one);
    // `tenor` and `rate` are read until the last use and must outlive this.
    CurvesByDay(std::vector<std::int32_t> curve_of_row, std::vector<std::int32_t> day_of_row,
                std::span<const double> tenor, std::span<const double> rate);

    bool has_day(std::int32_t day) const noexcept;

    // The day that at() reads from now on, and how many curve codes there are.
    void start_day(std::int32_t day, std::size_t n_curves);

    enum class Missing { none, curve, points };
    // The interpolator of `curve` on the current day, or nullptr with the
    // reason: no rows of that curve on the day (or no curve), or fewer than two
    // tenor points.
    const LinearCurve* at(std::int32_t curve, Missing& why);

  private:
    std::vector<std::int32_t> curve_, day_;
    std::span<const double> tenor_, rate_;
    std::vector<std::size_t> order_;  // rows by (day, curve), stably
    std::int32_t day_now_ = -1;
    std::vector<std::optional<LinearCurve>> built_;
};

}  // namespace norvane::core::curves
