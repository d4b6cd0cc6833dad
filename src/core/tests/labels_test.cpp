#include "core/labels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lb = norvane::core::labels;
using Codes = std::vector<std::int64_t>;

TEST(LabelCodes, PicksMarkedCodesInRowOrderAndSkipsMissingLabels) {
    const Codes codes{2, 0, -1, 1, 2, 0};
    const std::vector<std::uint8_t> wanted{1, 0, 1};
    EXPECT_EQ(lb::rows_with_codes(codes, wanted), (Codes{0, 1, 4, 5}));
    EXPECT_TRUE(lb::rows_with_codes(codes, std::vector<std::uint8_t>{0, 0, 0}).empty());
    // A code beyond the flags (a level longer than what was asked about) is not wanted.
    EXPECT_EQ(lb::rows_with_codes(Codes{0, 3}, std::vector<std::uint8_t>{1}), (Codes{0}));
}

TEST(LabelCodes, OccurringAndFirstAppearance) {
    const Codes codes{3, 1, 3, -1, 0, 1};
    EXPECT_EQ(lb::occurring(codes, 5), (std::vector<std::uint8_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(lb::first_appearance(codes, 5), (Codes{3, 1, 0}));
    EXPECT_TRUE(lb::first_appearance(Codes{}, 2).empty());
}

TEST(LabelGather, TakesEachRowsCellAndStopsAtTheFirstMiss) {
    // 2 dates x 3 ids.
    const std::vector<double> values{0.1, 0.2, 0.3, 1.1, 1.2, 1.3};
    const auto panel = norvane::core::Panel<const double>::row_major(values, 2, 3);
    // Date level: [d0 -> row 1, d1 -> row 0]; id level: [a -> col 2, b -> col 0, c -> none].
    const Codes row_of_date{1, 0};
    const Codes col_of_id{2, 0, -1};

    lb::Gathered g = lb::gather(panel, row_of_date, col_of_id, Codes{0, 0, 1, 1}, Codes{0, 1, 0, 1});
    EXPECT_FALSE(g.miss.has_value());
    EXPECT_EQ(g.values, (std::vector<double>{1.3, 1.1, 0.3, 0.1}));

    g = lb::gather(panel, row_of_date, col_of_id, Codes{0, 1, 1}, Codes{0, 2, 1});
    EXPECT_EQ(g.miss, std::optional<std::size_t>(1));

    // A date the panel lacks, and a missing label, are misses too.
    EXPECT_EQ(lb::gather(panel, Codes{-1}, col_of_id, Codes{0}, Codes{0}).miss,
              std::optional<std::size_t>(0));
    EXPECT_EQ(lb::gather(panel, row_of_date, col_of_id, Codes{-1}, Codes{0}).miss,
              std::optional<std::size_t>(0));
}

TEST(LabelCodes, FirstRepeatedPairIsTheEarliestRowThatRepeatsAnEarlierOne) {
    // Rows 3 and 4 repeat rows 0 and 1; row 3 comes first.
    EXPECT_EQ(lb::first_repeated_pair(Codes{0, 1, 0, 1, 0}, Codes{5, 5, 6, 5, 5}),
              std::optional<std::size_t>(3));
    EXPECT_EQ(lb::first_repeated_pair(Codes{0, 1, 0}, Codes{5, 5, 6}), std::nullopt);
    // A missing label repeats nothing.
    EXPECT_EQ(lb::first_repeated_pair(Codes{-1, -1, 0}, Codes{5, 5, -1}), std::nullopt);
    EXPECT_EQ(lb::first_repeated_pair(Codes{}, Codes{}), std::nullopt);
}
