/*
 * Checks how rows keyed by date and bond codes are placed on grids, looked up and merged. A code
 * or position of -1 means none throughout, and the first of several equal rows is the one that is
 * kept. The merge test feeds the keys it gets from aligning rows into the date lookup, so the
 * order of the union matters there.
 */
#include "core/rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace rows = norvane::core::rows;
using Codes32 = std::vector<std::int32_t>;
using Codes = std::vector<std::int64_t>;

TEST(RowGrid, FirstRowOfEachPairAndDatesWithRows) {
    // Rows: (date, bond) = (0,1) (1,0) (0,1 again) (1,-1 no bond) (-1 no date,0).
    const Codes32 date{0, 1, 0, 1, -1}, bond{1, 0, 1, -1, 0};
    const rows::RowGrid grid(3, 2, date, bond);
    EXPECT_EQ(grid.row(0, 1), 0);  // the first of the repeated pair
    EXPECT_EQ(grid.row(1, 0), 1);
    EXPECT_EQ(grid.row(0, 0), -1);
    EXPECT_EQ(grid.row(1, 5), -1);   // a bond outside the grid
    EXPECT_EQ(grid.row(1, -1), -1);  // no bond
    // Date 2 has no rows. The flags are per date, not per row.
    EXPECT_EQ(grid.dated, (std::vector<char>{1, 1, 0}));
    EXPECT_TRUE(grid.repeated);
    EXPECT_FALSE(rows::RowGrid(3, 2, Codes32{0, 1, 1}, Codes32{1, 0, 1}).repeated);
}

TEST(Layout, CellsAsUnstackingLaysThemOutAndRepeatsAreSeen) {
    const Codes date{1, 0, 1, -1}, bond{0, 2, 2, 1};
    const rows::Layout lay(date, bond, 2, 3);
    // A cell is date * 3 + bond, so (1,0) lands in 3 and (1,2) in 5. A row without a date has no
    // cell.
    EXPECT_EQ(lay.cell, (Codes{3, 2, 5, -1}));
    // This is the inverse map: cell 3 holds row 0, and empty cells hold -1.
    EXPECT_EQ(lay.row, (Codes32{-1, -1, 1, 0, -1, 2}));
    EXPECT_FALSE(lay.repeated);
    // The value 40 belongs to the row without a cell and is dropped; cells without a row become
    // NaN.
    const std::vector<double> spread = lay.spread_out(std::vector<double>{10, 20, 30, 40});
    ASSERT_EQ(spread.size(), 6u);
    EXPECT_EQ(spread[2], 20);
    EXPECT_EQ(spread[3], 10);
    EXPECT_EQ(spread[5], 30);
    EXPECT_TRUE(std::isnan(spread[0]) && std::isnan(spread[4]));
    EXPECT_TRUE(rows::Layout(Codes{0, 0}, Codes{1, 1}, 1, 2).repeated);
}

TEST(Positions, FirstEqualKeyWhetherTheKeysAscendOrNot) {
    struct Case {
        const char* what;
        Codes keys, values;
        Codes32 want;
    };
    // Equal keys resolve to the lowest position either way: 20 is found at 1 among ascending keys,
    // and 10 at 1 among unordered ones.
    for (const Case& c : std::vector<Case>{
             {"ascending", {10, 20, 20, 30}, {20, 30, 25, 5}, {1, 3, -1, -1}},
             {"unordered", {30, 10, 20, 10}, {10, 20, 40}, {1, 2, -1}},
             {"no keys", {}, {1}, {-1}},
         }) {
        EXPECT_EQ(rows::positions(c.values, c.keys), c.want) << c.what;
    }
    const auto first = rows::first_positions(Codes{7, 3, 7});
    EXPECT_EQ(first.at(7), 0u);
    EXPECT_EQ(first.at(3), 1u);
}

TEST(AlignRows, UnionSortedByRankThenDateFirstRowOfRepeats) {
    // Bond codes 0 = "b", 1 = "a": ranks put "a" first.
    const std::vector<std::int32_t> rank{1, 0};
    const rows::RowKeys left{{0, 1, 0, 0}, {20, 10, 10, 20}};  // (b,20) (a,10) (b,10) (b,20 again)
    const rows::RowKeys right{{1, -1}, {30, 10}};              // (a,30) (no bond,10)
    const rows::Aligned out = rows::align_rows({&left, &right}, rank);
    // Rows without a bond come before all ranks, then bond 1 with rank 0, then bond 0.
    EXPECT_EQ(out.keys.bond, (Codes32{-1, 1, 1, 0, 0}));
    EXPECT_EQ(out.keys.stamp, (Codes{10, 10, 30, 10, 20}));
    // Each entry is the source row in that input, or -1 if the input lacks the key. The key (b,20)
    // occurs in left rows 0 and 3 and takes 0.
    EXPECT_EQ(out.take[0], (Codes{-1, 1, -1, 2, 0}));
    EXPECT_EQ(out.take[1], (Codes{1, -1, 0, -1, -1}));

    const std::vector<char> keep_left{1, 0, 1, 1};  // (a,10) left out
    // An empty mask keeps all rows of its input.
    const rows::Aligned kept = rows::align_rows({&left, &right}, rank, {keep_left, {}});
    EXPECT_EQ(kept.keys.stamp, (Codes{10, 30, 10, 20}));

    std::vector<std::int64_t> dates;
    // The call also fills dates with the distinct stamps in ascending order, which the next check
    // reads.
    EXPECT_EQ(rows::date_positions(out.keys, dates), (Codes32{0, 0, 2, 0, 1}));
    EXPECT_EQ(dates, (Codes{10, 20, 30}));

    // Few rows of many bonds: the same union, the rows sorted rather than laid on a grid.
    std::vector<std::int32_t> many(3000);
    // Ranks run against the codes, so bond 2999 has rank 0 and must precede bond 0.
    for (std::size_t b = 0; b < many.size(); ++b) many[b] = static_cast<std::int32_t>(many.size() - 1 - b);
    const rows::RowKeys sparse_left{{0, 2999, 0}, {5, 7, 5}}, sparse_right{{2999, -1}, {7, 1}};
    const rows::Aligned sparse = rows::align_rows({&sparse_left, &sparse_right}, many);
    EXPECT_EQ(sparse.keys.bond, (Codes32{-1, 2999, 0}));
    EXPECT_EQ(sparse.keys.stamp, (Codes{1, 7, 5}));
    EXPECT_EQ(sparse.take[0], (Codes{-1, 1, 0}));
    EXPECT_EQ(sparse.take[1], (Codes{1, 0, -1}));
}
