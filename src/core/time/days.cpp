#include "core/time/days.hpp"

#include <stdexcept>
#include <string>

namespace norvane::core::time {

std::int64_t date_key(std::int64_t days) noexcept {
    const CivilDate c = civil_from_days(days);
    return static_cast<std::int64_t>(c.year) * 10000 + c.month * 100 + c.day;
}

std::int64_t days_from_key(std::int64_t key) {
    const auto y = static_cast<int>(key / 10000);
    const auto m = static_cast<unsigned>(key / 100 % 100);
    const auto d = static_cast<unsigned>(key % 100);
    if (key <= 0 || m < 1 || m > 12 || d < 1 || d > 31 || civil_from_days(days_from_civil(y, m, d)).day != d)
        throw std::invalid_argument("not a yyyymmdd date key: " + std::to_string(key));
    return days_from_civil(y, m, d);
}

}  // namespace norvane::core::time
