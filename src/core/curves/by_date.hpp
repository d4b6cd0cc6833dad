// Many named curves over many dates, delivered as long rows of (curve, date,
// tenor, rate): the interpolator of one curve on one date, built on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/curves/linear.hpp"

namespace norvane::core::curves {

class CurvesByDate {
  public:
    // A curve code and a date code per row (negative for a row without one);
    // `tenor` and `rate` are read until the last use and must outlive this.
    CurvesByDate(std::vector<std::int32_t> curve_of_row, std::vector<std::int32_t> date_of_row,
                 std::span<const double> tenor, std::span<const double> rate);

    bool has_date(std::int32_t date) const noexcept;

    // The date that at() reads from now on, and how many curve codes there are.
    void start_date(std::int32_t date, std::size_t n_curves);

    enum class Missing { none, curve, points };
    // The interpolator of `curve` on the current date, or nullptr with the
    // reason: no rows of that curve on the date (or no curve), or fewer than two
    // tenor points.
    const LinearCurve* at(std::int32_t curve, Missing& why);

  private:
    std::vector<std::int32_t> curve_, date_;
    std::span<const double> tenor_, rate_;
    std::vector<std::size_t> order_;  // rows by (date, curve), stably
    std::int32_t date_now_ = -1;
    std::vector<std::optional<LinearCurve>> built_;
};

}  // namespace norvane::core::curves
