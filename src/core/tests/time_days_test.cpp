#include "core/time/days.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace nc = norvane::core;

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
