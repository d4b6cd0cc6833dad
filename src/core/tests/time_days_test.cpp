#include "core/time/days.hpp"

#include <gtest/gtest.h>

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

TEST(Dates, DateKeys) {
    EXPECT_EQ(nc::date_key(nc::days_from_civil(2024, 3, 7)), 20240307);
    EXPECT_EQ(nc::days_from_key(20240229), nc::days_from_civil(2024, 2, 29));
    for (std::int64_t bad : {0LL, 20230229LL, 20241301LL, 20240100LL, -20240101LL})
        EXPECT_THROW(nc::days_from_key(bad), std::invalid_argument) << bad;
}
