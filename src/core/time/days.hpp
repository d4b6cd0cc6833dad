// Calendar arithmetic on proleptic Gregorian days, shared by every module that
// walks dates natively (day intervals, date keys, epoch conversions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace norvane::core::time {

struct CivilDate {
    int year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

inline constexpr std::int64_t kNanosPerDay = 86'400'000'000'000LL;

// Days since 1970-01-01 (negative before it).
constexpr std::int64_t days_from_civil(int y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// Whole day of a datetime64[ns] value; times of day fall to their calendar day.
// Floor division without negating: defined for every 64-bit value, NaT's
// smallest one included (the bridge refuses NaT before it gets here).
constexpr std::int64_t day_of_nanos(std::int64_t ns) noexcept {
    const std::int64_t q = ns / kNanosPerDay;
    return ns % kNanosPerDay < 0 ? q - 1 : q;
}

// The time of day of a datetime64[ns] value, in nanoseconds since its midnight.
constexpr std::int64_t time_of_nanos(std::int64_t ns) noexcept {
    const std::int64_t r = ns % kNanosPerDay;
    return r < 0 ? r + kNanosPerDay : r;
}

// Whole days from one datetime64[ns] stamp to another, rounded down as a
// timedelta's day count is. The difference is taken without overflow, so any
// two stamps have an answer (NaT's sentinel too: refuse it before).
constexpr std::int64_t days_between(std::int64_t from, std::int64_t to) noexcept {
    // As whole days and times of day, no sum nor difference leaves 64 bits.
    const std::int64_t to_day = day_of_nanos(to), from_day = day_of_nanos(from);
    return to_day - from_day - (time_of_nanos(to) < time_of_nanos(from) ? 1 : 0);
}

// The datetime64[ns] stamp of a day and a time of day in nanoseconds; empty
// when it lies outside the stamps' 64-bit range.
constexpr std::optional<std::int64_t> stamp_of_day(std::int64_t day, std::int64_t time_of_day = 0) noexcept {
    // Before 1970 from the next midnight back: the first day's own midnight lies before the first stamp.
    const std::int64_t from_day = day < 0 ? day + 1 : day;
    const std::int64_t offset = day < 0 ? time_of_day - kNanosPerDay : time_of_day;
    std::int64_t midnight = 0, stamp = 0;
    if (__builtin_mul_overflow(from_day, kNanosPerDay, &midnight) ||
        __builtin_add_overflow(midnight, offset, &stamp))
        return std::nullopt;
    return stamp;
}

// The first fault of datetime64[ns] stamps given where days belong: a time of
// day (before any other fault), then, where `ascending`, a stamp not above the
// one before it, else, where `once`, the first stamp (in the given order) whose
// day came before. `at` is its position; `before` the position of the stamp it
// breaks the order against or repeats.
enum class DayFault : char { none, time_of_day, descending, repeated };
struct DayRun {
    DayFault fault = DayFault::none;
    std::size_t at = 0, before = 0;
};
DayRun first_fault(std::span<const std::int64_t> stamps, bool ascending, bool once);

// The eight-digit key yyyymmdd that the data services use for dates.
std::int64_t date_key(std::int64_t days) noexcept;
std::int64_t days_from_key(std::int64_t key);

}  // namespace norvane::core::time
