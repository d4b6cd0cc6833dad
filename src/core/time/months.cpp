/*
 * Steps days and stamps by calendar months, and holds two helpers for month counts and rounding
 * given as doubles. A stamp is split into day and time of day, the day is moved, and the two are
 * joined again, with an empty result passed on from either step.
 */
#include "core/time/months.hpp"

#include <cfenv>
#include <cmath>
#include <limits>

#include "core/time/days.hpp"

namespace norvane::core::time {

namespace {

unsigned days_in_month(int year, unsigned month) noexcept {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::int64_t> add_months(std::int64_t day, std::int64_t months) noexcept {
    const CivilDate c = civil_from_days(day);
    std::int64_t zero_based = 0;
    // Months are counted from January of year 0, so August 2023 is 2023 * 12 + 7 = 24283.
    if (__builtin_add_overflow(static_cast<std::int64_t>(c.year) * 12 + (c.month - 1), months, &zero_based))
        return std::nullopt;
    // Floor division keeps the arithmetic right before year 0 as after it.
    const std::int64_t year = zero_based / 12 - (zero_based % 12 < 0 ? 1 : 0);
    if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max()) return std::nullopt;
    // A count of -1 gives year -1 and month -1 + 12 + 1 = 12, so the month stays within 1..12, as
    // the table lookup needs.
    const auto month = static_cast<unsigned>(zero_based - year * 12 + 1);
    const unsigned last = days_in_month(static_cast<int>(year), month);
    // 31 January 2023 plus one month is clipped to 28 February.
    return days_from_civil(static_cast<int>(year), month, c.day < last ? c.day : last);
}

std::optional<std::int64_t> add_months_to_stamp(std::int64_t stamp, std::int64_t months) noexcept {
    const std::optional<std::int64_t> moved = add_months(day_of_nanos(stamp), months);
    if (!moved) return std::nullopt;
    return stamp_of_day(*moved, time_of_nanos(stamp));
}

std::optional<std::int64_t> whole_months(double months) noexcept {
    // The bound keeps the cast below within range, since converting a double too large for the
    // integer type is undefined.
    if (!std::isfinite(months) || months != std::trunc(months) ||
        std::fabs(months) > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(months);
}

double round_half_even(double x) noexcept {
    // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
    const int mode = std::fegetround();
    if (mode == FE_TONEAREST) return std::nearbyint(x);
    // The rounding mode belongs to the whole thread, so it is put back after the one call that
    // needs it.
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(mode);
    return r;
}

}  // namespace norvane::core::time
