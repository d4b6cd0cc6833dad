// Values delivered on days the caller did not ask for, rolled onto the next
// requested date (daily profits of a fund published on every calendar day).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::time {

// Sums each delivered row into the first requested date on or after its own:
// requested dates must be ascending; delivered rows later than the last
// requested date are dropped, missing values count as 0. Returns the
// requested x cols panel.
std::vector<double> roll_forward(std::span<const std::int64_t> requested,
                                 std::span<const std::int64_t> delivered, Panel<const double> values);

}  // namespace norvane::core::time
