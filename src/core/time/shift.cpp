/*
 * Looks dates up in a calendar, either to swap a stamp for its counterpart in a parallel list or
 * to find the next later date. The first uses binary search and so needs ascending dates; the
 * second scans the whole list.
 */
#include "core/time/shift.hpp"

#include <algorithm>

namespace norvane::core::time {

std::vector<std::int64_t> moved_by_position(std::span<const std::int64_t> dates,
                                            std::span<const std::int64_t> shifted,
                                            std::span<const std::int64_t> stamps, std::int64_t missing) {
    std::vector<std::int64_t> out(stamps.size(), missing);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const auto at = std::lower_bound(dates.begin(), dates.end(), stamps[i]);
        // lower_bound also stops at a later date when the stamp itself is absent.
        if (at == dates.end() || *at != stamps[i]) continue;
        const auto pos = static_cast<std::size_t>(at - dates.begin());
        // Positions beyond a shorter `shifted` stay `missing`.
        if (pos < shifted.size()) out[i] = shifted[pos];
    }
    return out;
}

std::optional<std::size_t> next_after(std::span<const std::int64_t> dates, std::int64_t date) noexcept {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < dates.size(); ++i)
        if (dates[i] > date && (!at || dates[i] < dates[*at])) at = i;
    return at;
}

}  // namespace norvane::core::time
