/*
 * Checks the two calendar lookups on small integers standing for dates, which is enough because
 * both only compare and copy values. The lookup by position runs over a table of cases, the search
 * for a later date over one unsorted list.
 */
#include "core/time/shift.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Codes = std::vector<std::int64_t>;
using norvane::core::time::moved_by_position;
using norvane::core::time::next_after;

TEST(MovedByPosition, EachDateTakesTheShiftedDateAtItsPosition) {
    // In neither `dates` nor `shifted`, so a miss cannot pass for a moved date.
    constexpr std::int64_t kMissing = -99;
    const Codes dates{10, 11, 12, 15, 16};
    const Codes shifted{11, 12, 15, 16, 17};
    struct Case {
        const char* what;
        Codes stamps, want;
    };
    for (const Case& c : std::vector<Case>{
             {"every date", dates, shifted},
             // A group absent on 12 and 15: its weight of 11 still stands at 12.
             {"group with a gap", {10, 11, 16}, {11, 12, 17}},
             {"last date", {16}, {17}},
             {"unsorted stamps", {15, 10}, {16, 11}},
             {"not a date of the portfolio", {13, 11}, {kMissing, 12}},
         }) {
        EXPECT_EQ(moved_by_position(dates, shifted, c.stamps, kMissing), c.want) << c.what;
    }
}

TEST(NextAfter, EarliestLaterDateFirstOfEqualOnes) {
    const Codes dates{30, 20, 40, 20};
    EXPECT_EQ(next_after(dates, 10), 1u);
    // 20 is not later than itself, so 30 at position 0 wins over 40 at position 2.
    EXPECT_EQ(next_after(dates, 20), 0u);
    EXPECT_EQ(next_after(dates, 40), std::nullopt);
    EXPECT_EQ(next_after(Codes{}, 0), std::nullopt);
}
