/*
 * Groups rows by bond and hands the groups out to labels, working with row indexes. runs_by_bond
 * collects each bond's rows in one run, with the runs in order of first appearance, and keeps the
 * first row of a repeated bond and date. hand_out then takes a list of run numbers, one per label,
 * and writes out the rows of each chosen run beside that label.
 */
#include "core/bonds/handout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace cb = norvane::core::bonds;
using Codes32 = std::vector<std::int32_t>;
using Rows = std::vector<std::int64_t>;

// In the third case rows 2 and 3 repeat the pairs (-1, 0) and (0, -1) of rows 0 and 1, so they
// drop out even though part of the key is missing.
TEST(Handout, RunsByBondInDeliveredOrderFirstRowOfARepeatedPair) {
    struct Case {
        const char* what;
        Codes32 bond, date;
        std::size_t n_bonds, n_dates;
        Codes32 runs;
        std::vector<Rows> rows;
    };
    for (const Case& c : std::vector<Case>{
             {"bonds interleaved", {1, 0, 1, 0}, {0, 0, 1, 1}, 2, 2, {1, 0}, {{0, 2}, {1, 3}}},
             {"a repeated pair keeps its first row", {0, 0, 0}, {1, 1, 0}, 1, 2, {0}, {{0, 2}}},
             {"a missing bond and a missing date are keys of their own",
              {-1, 0, -1, 0, 0},
              {0, -1, 0, -1, 0},
              1,
              1,
              {-1, 0},
              {{0}, {1, 4}}},
             {"each bond's rows together, repeats and missing keys among them",
              {0, 0, 0, -1, -1, 2},
              {1, -1, -1, 0, 0, 1},
              3,
              2,
              {0, -1, 2},
              {{0, 1}, {3}, {5}}},
             // Many more keys than rows: the pairs are remembered in a hash set.
             {"sparse keys", {5000, 7, 5000}, {3000, 2, 3000}, 6000, 4000, {5000, 7}, {{0}, {1}}},
         }) {
        const cb::BondRuns runs = cb::runs_by_bond(c.bond, c.date, c.n_bonds, c.n_dates);
        EXPECT_EQ(runs.bond, c.runs) << c.what;
        ASSERT_EQ(runs.size(), c.rows.size()) << c.what;
        // Run k covers the rows from start[k] up to but not including start[k + 1], so start holds
        // one entry more than there are runs.
        for (std::size_t k = 0; k < runs.size(); ++k)
            EXPECT_EQ(Rows(runs.rows.begin() + static_cast<std::ptrdiff_t>(runs.start[k]),
                           runs.rows.begin() + static_cast<std::ptrdiff_t>(runs.start[k + 1])),
                      c.rows[k])
                << c.what << ", run " << k;
    }
}

// The position in the list is the label and the value is the run, so {1, 0, 0} gives label 0 row
// 1, and labels 1 and 2 each rows 0 and 2.
TEST(Handout, EachRunOncePerLabelInLabelOrder) {
    const Codes32 bond{1, 0, 1}, date{0, 0, 1};
    const cb::BondRuns runs = cb::runs_by_bond(bond, date, 2, 2);  // run 0: bond 1 (rows 0, 2), run 1: bond 0
    const cb::Handout out = cb::hand_out(runs, Codes32{1, 0, 0});  // bond 0, then bond 1 under two labels
    EXPECT_EQ(out.take, (Rows{1, 0, 2, 0, 2}));
    EXPECT_EQ(out.label, (Codes32{0, 1, 1, 2, 2}));
}
