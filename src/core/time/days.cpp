/*
 * Turns day numbers into yyyymmdd keys and back, and looks for the first stamp that breaks the
 * rules for a list of days. The conversions rest on the header's calendar arithmetic.
 */
#include "core/time/days.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace norvane::core::time {

// 29 February 2024 becomes 2024 * 10000 + 2 * 100 + 29 = 20240229.
std::int64_t date_key(std::int64_t days) noexcept {
    const CivilDate c = civil_from_days(days);
    return static_cast<std::int64_t>(c.year) * 10000 + c.month * 100 + c.day;
}

DayRun first_fault(std::span<const std::int64_t> stamps, bool ascending, bool once) {
    for (std::size_t i = 0; i < stamps.size(); ++i)
        if (time_of_nanos(stamps[i]) != 0) return {DayFault::time_of_day, i, i};
    // One pass finds both faults where the stamps ascend, as callers' dates mostly do.
    std::size_t i = 1;
    while (i < stamps.size() && stamps[i] > stamps[i - 1]) ++i;
    // Strictly ascending stamps can neither descend nor repeat; empty and single-stamp lists also
    // end here.
    if (i >= stamps.size()) return {};
    if (ascending) return {stamps[i] == stamps[i - 1] ? DayFault::repeated : DayFault::descending, i, i - 1};
    if (!once) return {};
    std::vector<std::pair<std::int64_t, std::size_t>> sorted(stamps.size());
    for (std::size_t k = 0; k < stamps.size(); ++k) sorted[k] = {stamps[k], k};
    std::sort(sorted.begin(), sorted.end());
    DayRun out;
    for (std::size_t k = 1; k < sorted.size(); ++k) {
        // Sorted by position within a stamp: the pair's second is its first repeat.
        if (sorted[k].first != sorted[k - 1].first || (k > 1 && sorted[k - 2].first == sorted[k].first))
            continue;
        // Sorting loses the given order, so the lowest position is kept: 7, 5, 5, 7 repeats at 2
        // and at 3, and the answer is 2, repeating 1.
        if (out.fault == DayFault::none || sorted[k].second < out.at)
            out = {DayFault::repeated, sorted[k].second, sorted[k - 1].second};
    }
    return out;
}

std::int64_t days_from_key(std::int64_t key) {
    const auto y = static_cast<int>(key / 10000);
    const auto m = static_cast<unsigned>(key / 100 % 100);
    const auto d = static_cast<unsigned>(key % 100);
    // The round trip catches days the month lacks: 20230230 comes back as 2 March, and 2 is not
    // 30.
    if (key <= 0 || m < 1 || m > 12 || d < 1 || d > 31 || civil_from_days(days_from_civil(y, m, d)).day != d)
        throw std::invalid_argument("not a yyyymmdd date key: " + std::to_string(key));
    return days_from_civil(y, m, d);
}

}  // namespace norvane::core::time
