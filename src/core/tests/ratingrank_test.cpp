/*
 * Checks the number that sorts rating labels from best to worst. A label passes through an exact
 * lookup of reserved words, which yields small negative scores, and otherwise through a formula
 * over its characters and length. The first two tests pin those two paths separately, and the last
 * one joins them in a sort, so a changed weight has to keep both the sums and the order.
 */
#include "core/ratingrank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace rr = norvane::core::ratingrank;

namespace {
// The lookup has to come first: the formula takes any text and would score "cash" as 100000 - 4
// instead of -1, above an unknown label's rightful place.
std::int64_t score(std::u32string_view label) {
    if (auto reserved = rr::reserved_score(label)) return *reserved;
    return rr::rating_formula(label);
}
}  // namespace

TEST(RatingRank, ScoresOfTypicalLabels) {
    struct Case {
        std::u32string label;
        std::int64_t score;
    };
    // Letter weights add up, a sign shifts the sum by 100, and the length is subtracted last.
    // "AA+" gives 400000 + 100 + 100000 - 3 = 500097, just above 499998 for "AA".
    for (const Case& c : {
             Case{U"AAA", 3 * 200000 + 100000 - 3},
             Case{U"AA+", 2 * 200000 + 100 + 100000 - 3},
             Case{U"AA", 2 * 200000 + 100000 - 2},
             Case{U"AA-", 2 * 200000 - 100 + 100000 - 3},
             Case{U"A-1", 200000 - 100 + 100000 - 3},
             Case{U"BBB", 3 * 20000 + 100000 - 3},
             Case{U"C", 2000 + 100000 - 1},
             Case{U"D", 200 + 100000 - 1},
             Case{U"", 100000},
             Case{U"aaa", 100000 - 3},     // lower case counts only through the length
             Case{U"Total", 100000 - 5},   // not the reserved word
             Case{U"城投债", 100000 - 3},  // three code points, not nine bytes
             Case{U"A\U0001F600", 200000 + 100000 - 2},
             Case{U"A+A", 2 * 200000 + 100 + 100000 - 3},
         }) {
        EXPECT_EQ(score(c.label), c.score) << "score " << c.score;
    }
}

TEST(RatingRank, ReservedWordsMatchTheWholeText) {
    struct Case {
        std::u32string label;
        std::optional<int> score;
    };
    for (const Case& c : {
             Case{U"total", -3},
             Case{U"汇总", -3},
             Case{U"other", -2},
             Case{U"其他", -2},
             Case{U"无评级", -2},
             Case{U"cash", -1},
             Case{U"现金", -1},
             Case{U"Cash", std::nullopt},
             Case{U" cash", std::nullopt},
             Case{U"totals", std::nullopt},
             Case{U"汇", std::nullopt},
         }) {
        EXPECT_EQ(rr::reserved_score(c.label), c.score);
    }
}

TEST(RatingRank, BetterRatingsComeFirst) {
    const std::vector<std::u32string> expected{U"AAA", U"AA+",  U"AA",     U"AA-",  U"A+",    U"A",    U"A-",
                                               U"A-1", U"BBB+", U"BBB",    U"BB",   U"B",     U"C",    U"D",
                                               U"",    U"城投", U"城投债", U"cash", U"other", U"total"};
    std::vector<std::u32string> sorted = expected;
    // Starting from the exact reverse makes ties visible: the stable sort would leave two equal
    // scores in the wrong order.
    std::reverse(sorted.begin(), sorted.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return score(a) > score(b); });
    EXPECT_EQ(sorted, expected);
}
