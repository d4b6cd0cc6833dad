/*
 * Checks month arithmetic on day counts and on nanosecond stamps, with the helpers that accept a
 * month count and round halves to even. A day that the target month lacks is clipped to the
 * month's end. Results that cannot be represented come back as no value, and the limit is much
 * tighter for stamps than for calendar days.
 */
#include "core/time/months.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/time/days.hpp"

namespace nc = norvane::core::time;
namespace nt = norvane::core::time;

namespace {

std::int64_t day(int y, unsigned m, unsigned d) {
    return nc::days_from_civil(y, m, d);
}

}  // namespace

TEST(Months, ClipToTheMonthEndWithoutDrifting) {
    struct Case {
        std::int64_t from;
        std::int64_t months;
        std::int64_t to;
    };
    // Each step is one jump from the starting date. From 2019-08-31, 12 months give 2020-08-31,
    // whereas two jumps of 6 through 29 February would end on the 29th. Going back 13 months from
    // January 2021 has to borrow two years to reach December 2019.
    for (const Case& c :
         {Case{day(2019, 8, 31), 6, day(2020, 2, 29)}, Case{day(2019, 8, 31), 12, day(2020, 8, 31)},
          Case{day(2019, 8, 31), 18, day(2021, 2, 28)}, Case{day(2019, 8, 31), 30, day(2022, 2, 28)},
          Case{day(2020, 1, 31), 60, day(2025, 1, 31)}, Case{day(2020, 1, 31), 1, day(2020, 2, 29)},
          Case{day(2020, 3, 31), -1, day(2020, 2, 29)}, Case{day(2021, 12, 15), 1, day(2022, 1, 15)},
          Case{day(2021, 1, 15), -13, day(2019, 12, 15)}, Case{day(2021, 5, 30), 0, day(2021, 5, 30)}})
        EXPECT_EQ(nt::add_months(c.from, c.months), c.to) << c.from << " + " << c.months;
}

TEST(Months, StampsKeepTheirTimeOfDay) {
    const std::int64_t noon = day(2019, 8, 31) * nc::kNanosPerDay + nc::kNanosPerDay / 2;
    EXPECT_EQ(nt::add_months_to_stamp(noon, 6), day(2020, 2, 29) * nc::kNanosPerDay + nc::kNanosPerDay / 2);
}

TEST(Months, OnlyWholeMonthCountsAreSteps) {
    EXPECT_EQ(nt::whole_months(24.0), 24);
    EXPECT_EQ(nt::whole_months(-6.0), -6);
    // NaN and infinity have to be refused before any cast, since converting them to an integer is
    // undefined.
    for (double bad :
         {2.4, 0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(nt::whole_months(bad)) << bad;
}

TEST(Months, HalvesRoundToTheEvenNeighbour) {
    EXPECT_EQ(nt::round_half_even(30.5), 30.0);
    EXPECT_EQ(nt::round_half_even(31.5), 32.0);
    EXPECT_EQ(nt::round_half_even(60.03), 60.0);
    // Negative and positive zero compare equal, so the sign of the result is not tested.
    EXPECT_EQ(nt::round_half_even(-0.5), -0.0);
}

TEST(Months, StepsBeyondTheCalendarOrTheStampsAreNone) {
    constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // Adding this count to a month number would overflow, in either direction.
    EXPECT_EQ(nt::add_months(day(2000, 1, 31), huge), std::nullopt);
    EXPECT_EQ(nt::add_months(day(2000, 1, 31), -huge), std::nullopt);
    EXPECT_EQ(nt::add_months(day(2000, 1, 31), 12LL * 100'000),
              day(102000, 1, 31));  // a calendar date, no stamp
    const std::int64_t early = day(1677, 9, 22) * nc::kNanosPerDay + nc::kNanosPerDay / 2;
    EXPECT_EQ(nt::add_months_to_stamp(early, 1), day(1677, 10, 22) * nc::kNanosPerDay + nc::kNanosPerDay / 2);
    EXPECT_EQ(nt::add_months_to_stamp(early, -1), std::nullopt);
    // The first stamp of all, 1677-09-21 00:12:43…, moved by no month stays.
    constexpr std::int64_t first = std::numeric_limits<std::int64_t>::min() + 1;
    // The midnight of this day is below the 64 bit range, so rebuilding the stamp must not pass
    // through midnight as a 64 bit value.
    EXPECT_EQ(nt::add_months_to_stamp(first, 0), first);
    EXPECT_EQ(nt::add_months_to_stamp(day(2262, 3, 11) * nc::kNanosPerDay, 1),
              day(2262, 4, 11) * nc::kNanosPerDay);
    // One day later than the case above lands on 2262-04-12, day 106752, which has no stamp.
    EXPECT_EQ(nt::add_months_to_stamp(day(2262, 3, 12) * nc::kNanosPerDay, 1), std::nullopt);
    EXPECT_EQ(nt::add_months_to_stamp(0, 12LL * 1000), std::nullopt);
}
