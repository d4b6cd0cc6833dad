// Dates moved by their position in a calendar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvane::core::time {

// Each stamp of `stamps` replaced by the stamp that `shifted` holds at its
// position in `dates` (ascending, distinct). A stamp outside `dates` has no
// place and becomes `missing`.
std::vector<std::int64_t> moved_by_position(std::span<const std::int64_t> dates,
                                            std::span<const std::int64_t> shifted,
                                            std::span<const std::int64_t> stamps, std::int64_t missing);

// The position of the earliest of `dates` (in any order) after `date`, the
// first of equal ones; empty when none is later.
std::optional<std::size_t> next_after(std::span<const std::int64_t> dates, std::int64_t date) noexcept;

}  // namespace norvane::core::time
