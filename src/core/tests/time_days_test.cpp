/*
 * Checks conversions between calendar dates, day counts from 1970-01-01, numeric year-month-day
 * keys and nanosecond stamps, and the search for the first fault in a list of day stamps. Signed
 * 64 bit nanoseconds reach only from day -106752 to day 106751, and both end days are partial, so
 * many cases sit on those edges. Days before 1970 are negative, which makes rounding down rather
 * than toward zero the rule throughout.
 */
#include "core/time/days.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace nc = norvane::core::time;

TEST(Dates, KnownDays) {
    struct Case {
        int y;
        unsigned m, d;
        std::int64_t days;
    };
    // Day -25508 is 59 days after 1900-01-01, which holds only if 1900 has no 29 February.
    for (const Case& c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 2, 29, 11016},
                          Case{2024, 2, 29, 19782}, Case{1900, 3, 1, -25508}}) {
        EXPECT_EQ(nc::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(nc::civil_from_days(c.days), (nc::CivilDate{c.y, c.m, c.d}));
    }
}

TEST(Dates, RoundTripsEveryDayOfFourCenturies) {
    // Four hundred years are one full cycle of the Gregorian leap rule, so each kind of century
    // and leap year is passed.
    for (std::int64_t z = nc::days_from_civil(1800, 1, 1); z < nc::days_from_civil(2200, 1, 1); ++z) {
        const auto c = nc::civil_from_days(z);
        ASSERT_EQ(nc::days_from_civil(c.year, c.month, c.day), z);
    }
}

TEST(Dates, NanosFallToTheirCalendarDay) {
    EXPECT_EQ(nc::day_of_nanos(0), 0);
    EXPECT_EQ(nc::day_of_nanos(nc::kNanosPerDay - 1), 0);
    // Plain integer division would turn -1 into day 0. One nanosecond before 1970 belongs to day
    // -1, whose midnight is exactly -kNanosPerDay.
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
    // These are zero, 29 February in a common year, month 13, day 0 and a negative key. They have
    // to be refused, not rolled over into a neighbouring date.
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
    // Subtracting the stamps first would overflow in the first case: 109572 days exceed the 106751
    // that fit. Subtracting calendar days alone is not enough either, since 23:00 to 01:00 would
    // count 1 instead of 0. The result is the exact difference rounded down, so one minute back is
    // -1.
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
    // The limit applies to day plus time of day. Day 106751 has a midnight but no last nanosecond,
    // and day -106752 the reverse.
    EXPECT_EQ(nc::stamp_of_day(106751), 106751 * nc::kNanosPerDay);
    // The first day: its midnight lies before the first stamp, its last nanosecond does not.
    EXPECT_EQ(nc::stamp_of_day(-106752, nc::kNanosPerDay - 1), -106751 * nc::kNanosPerDay - 1);
    EXPECT_EQ(nc::stamp_of_day(-106752), std::nullopt);
    EXPECT_EQ(nc::stamp_of_day(-106753), std::nullopt);
    EXPECT_EQ(nc::stamp_of_day(106752), std::nullopt);
    EXPECT_EQ(nc::stamp_of_day(106751, nc::kNanosPerDay - 1),
              std::nullopt);  // 2262-04-11 23:59:59.99… is past
}

TEST(Dates, FirstFaultOfStampsGivenAsDays) {
    constexpr std::int64_t D = nc::kNanosPerDay;
    struct Case {
        const char* what;
        std::vector<std::int64_t> stamps;
        bool ascending, once;
        nc::DayFault fault;
        // These are positions in the list: the faulty stamp and the earlier one it clashes with.
        // For a time of day both are the same.
        std::size_t at, before;
    };
    // A time of day is looked for in the whole list before order counts: 5, 1, 2 days plus 15 ns
    // already descends at 1, yet the fault is at 2. Without the ascending rule, the repeat that
    // completes first wins: in 4, 1, 3, 1, 4 that is position 3, pointing back to 1. A day given
    // three times is reported at its second appearance.
    const std::vector<Case> cases = {
        {"days ascending", {-3 * D, 0, 5 * D}, true, true, nc::DayFault::none, 0, 0},
        {"no stamps", {}, true, true, nc::DayFault::none, 0, 0},
        {"a time of day before 1970", {0, -D + 1}, true, true, nc::DayFault::time_of_day, 1, 1},
        {"a time of day wins over the order",
         {5 * D, D, 2 * D + 15},
         true,
         true,
         nc::DayFault::time_of_day,
         2,
         2},
        {"out of order", {D, 3 * D, 2 * D}, true, true, nc::DayFault::descending, 2, 1},
        {"a repeat, ascending", {D, 2 * D, 2 * D}, true, true, nc::DayFault::repeated, 2, 1},
        {"order free", {3 * D, D, 2 * D}, false, true, nc::DayFault::none, 0, 0},
        {"the first repeat in order given",
         {4 * D, D, 3 * D, D, 4 * D},
         false,
         true,
         nc::DayFault::repeated,
         3,
         1},
        {"a thrice given day", {D, 2 * D, D, D}, false, true, nc::DayFault::repeated, 2, 0},
        {"repeats allowed", {D, D}, false, false, nc::DayFault::none, 0, 0},
    };
    for (const Case& c : cases) {
        const nc::DayRun run = nc::first_fault(c.stamps, c.ascending, c.once);
        EXPECT_EQ(run.fault, c.fault) << c.what;
        // Positions are checked only where there is a fault to locate.
        if (c.fault == nc::DayFault::none) continue;
        EXPECT_EQ(run.at, c.at) << c.what;
        EXPECT_EQ(run.before, c.before) << c.what;
    }
}
