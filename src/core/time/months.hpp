// Calendar-month steps as dateutil's relativedelta(months=n) takes them: the
// day of the month is kept and clipped to the last day of a shorter month, so
// a step never drifts (31 Aug + 6 months is 29 Feb, + 12 months is 31 Aug).
#pragma once

#include <cstdint>
#include <optional>

namespace norvane::core::time {

// The day (days since 1970-01-01) `months` calendar months after `day`;
// negative steps go back. Defined for the day of any datetime64[ns] stamp and
// any count: empty when the year reached lies beyond what a calendar date
// holds (an int).
std::optional<std::int64_t> add_months(std::int64_t day, std::int64_t months) noexcept;

// The same step on a datetime64[ns] stamp, the time of day kept; empty when
// the stamp reached lies outside the stamps' 64-bit range.
std::optional<std::int64_t> add_months_to_stamp(std::int64_t stamp, std::int64_t months) noexcept;

// A month count given as a float, when it is a whole number; relativedelta
// refuses any other (empty for 2.5, NaN or infinity).
std::optional<std::int64_t> whole_months(double months) noexcept;

// The nearest whole number, a half going to the even neighbour (numpy's round).
double round_half_even(double x) noexcept;

}  // namespace norvane::core::time
