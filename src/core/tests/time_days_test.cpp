#include "core/time/days.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace nc = norvane::core::time;

TEST(Dates, KnownDays) {
    struct Case {
        int y;
        unsigned m, d;
        std::int64_t days;
    };
    for (const Case& c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 2, 29, 11016},
                          Case{2024, 2, 29, 19782}, Case{1900, 3, 1, -25508}}) {
        EXPECT_EQ(nc::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(nc::civil_from_days(c.days), (nc::CivilDate{c.y, c.m, c.d}));
    }
}

TEST(Dates, RoundTripsEveryDayOfFourCenturies) {
    for (std::int64_t z = nc::days_from_civil(1800, 1, 1); z < nc::days_from_civil(2200, 1, 1); ++z) {
        const auto c = nc::civil_from_days(z);
        ASSERT_EQ(nc::days_from_civil(c.year, c.month, c.day), z);
    }
}

TEST(Dates, NanosFallToTheirCalendarDay) {
    EXPECT_EQ(nc::day_of_nanos(0), 0);
    EXPECT_EQ(nc::day_of_nanos(nc::kNanosPerDay - 1), 0);
    EXPECT_EQ(nc::day_of_nanos(-1), -1);
    EXPECT_EQ(nc::day_of_nanos(-nc::kNanosPerDay), -1);
    EXPECT_EQ(nc::day_of_nanos(-nc::kNanosPerDay - 1), -2);
}

TEST(Dates, NanosAtThe64BitLimits) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();  // NaT
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // Floor division: the day of `lo` starts at or before it, the next one after it.
    static_assert(nc::day_of_nanos(lo) == lo / nc::kNanosPerDay - 1);
    static_assert(nc::day_of_nanos(lo + 1) == nc::day_of_nanos(lo));
    static_assert(nc::day_of_nanos(hi) == hi / nc::kNanosPerDay);
    EXPECT_EQ(nc::day_of_nanos(lo), -106752);
    EXPECT_EQ(nc::day_of_nanos(hi), 106751);
    const auto last_day = nc::civil_from_days(nc::day_of_nanos(hi));
    EXPECT_EQ(last_day, (nc::CivilDate{2262, 4, 11}));
    const auto first_day = nc::civil_from_days(nc::day_of_nanos(lo));
    EXPECT_EQ(first_day, (nc::CivilDate{1677, 9, 21}));
}

TEST(Dates, DateKeys) {
    EXPECT_EQ(nc::date_key(nc::days_from_civil(2024, 3, 7)), 20240307);
    EXPECT_EQ(nc::days_from_key(20240229), nc::days_from_civil(2024, 2, 29));
    for (std::int64_t bad : {0LL, 20230229LL, 20241301LL, 20240100LL, -20240101LL})
        EXPECT_THROW(nc::days_from_key(bad), std::invalid_argument) << bad;
}

TEST(Dates, DayDifferencesAtTheLimitsOfTheStamps) {
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min() + 1,
                           hi = std::numeric_limits<std::int64_t>::max();
    const std::int64_t y1900 = nc::days_from_civil(1900, 1, 1) * nc::kNanosPerDay;
    const std::int64_t y2199 = nc::days_from_civil(2199, 12, 31) * nc::kNanosPerDay;
    struct Case {
        const char* what;
        std::int64_t from, to, days;
    };
    for (const Case& c : std::vector<Case>{
             {"1900 to 2199: the difference leaves 64 bits", y1900, y2199,
              nc::days_from_civil(2199, 12, 31) - nc::days_from_civil(1900, 1, 1)},
             {"and back", y2199, y1900, nc::days_from_civil(1900, 1, 1) - nc::days_from_civil(2199, 12, 31)},
             {"first to last stamp", lo, hi, 106751 - (-106752)},
             {"two hours over midnight is no whole day", nc::kNanosPerDay - 3600'000'000'000LL,
              nc::kNanosPerDay + 3600'000'000'000LL, 0},
             {"back a minute is a day down", 0, -60'000'000'000LL, -1},
         })
        EXPECT_EQ(nc::days_between(c.from, c.to), c.days) << c.what;
}

TEST(Dates, StampsOfDaysOutsideTheRangeAreNone) {
    EXPECT_EQ(nc::stamp_of_day(106751), 106751 * nc::kNanosPerDay);
    // The first day: its midnight lies before the first stamp, its last nanosecond does not.
    EXPECT_EQ(nc::stamp_of_day(-106752, nc::kNanosPerDay - 1), -106751 * nc::kNanosPerDay - 1);
    EXPECT_EQ(nc::stamp_of_day(-106752), std::nullopt);
    EXPECT_EQ(nc::stamp_of_day(-106753), std::nullopt);
    EXPECT_EQ(nc::stamp_of_day(106752), std::nullopt);
    EXPECT_EQ(nc::stamp_of_day(106751, nc::kNanosPerDay - 1),
              std::nullopt);  // 2262-04-11 23:59:59.99… is past
}
