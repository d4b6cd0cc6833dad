// Dates moved by their position in a calendar.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core {

// Each stamp of `stamps` replaced by the stamp that `shifted` holds at its
// position in `dates` (ascending, distinct). A stamp outside `dates` has no
// place and becomes `missing`.
std::vector<std::int64_t> moved_by_position(std::span<const std::int64_t> dates,
                                            std::span<const std::int64_t> shifted,
                                            std::span<const std::int64_t> stamps, std::int64_t missing);

}  // namespace norvane::core
