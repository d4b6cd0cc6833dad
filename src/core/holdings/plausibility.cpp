#include "core/holdings/plausibility.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/time/days.hpp"

namespace norvane::core::holdings {

std::vector<double> gross_weights(const DatedRows& rows) {
    std::vector<double> gross(rows.dates, 0.0);
    for (std::size_t r = 0; r < rows.codes.size(); ++r) {
        if (rows.codes[r] < 0) continue;
        double& sum = gross[static_cast<std::size_t>(rows.codes[r])];
        for (std::size_t j = 0; j < rows.cols; ++j) {
            const double w = rows.values[r * rows.cols + j];
            if (!std::isnan(w)) sum += std::fabs(w);
        }
    }
    return gross;
}

ReturnScale return_scale(const DatedRows& rows) {
    ReturnScale out;
    out.dates_beyond.assign(rows.dates, 0);
    for (std::size_t r = 0; r < rows.codes.size(); ++r)
        for (std::size_t j = 0; j < rows.cols; ++j) {
            const double x = rows.values[r * rows.cols + j];
            if (!std::isfinite(x) || x == 0.0) continue;
            ++out.nonzero;
            if (std::fabs(x) <= 1.0) continue;
            ++out.beyond;
            if (rows.codes[r] >= 0) out.dates_beyond[static_cast<std::size_t>(rows.codes[r])] = 1;
        }
    return out;
}

std::vector<std::int64_t> distinct_days(std::span<const std::int64_t> stamps) {
    std::vector<std::int64_t> days;
    days.reserve(stamps.size());
    for (std::int64_t s : stamps)
        if (s != std::numeric_limits<std::int64_t>::min()) days.push_back(time::day_of_nanos(s));
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

bool dated_otherwise(std::span<const std::int64_t> held, std::span<const std::int64_t> analysis,
                     Dating expected) noexcept {
    if (held.empty() || analysis.empty()) return false;
    const bool raw = expected == Dating::raw;
    const bool before_first = held.front() < analysis.front();
    const bool on_last = std::binary_search(held.begin(), held.end(), analysis.back());
    return before_first != raw && on_last == raw;
}

}  // namespace norvane::core::holdings
