#include "core/labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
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

// Each case runs the three ways a repeat is found: rows in order of their codes
// (one pass), a table of the codes seen (levels short enough), and a sort
// (levels too long for a table, or for their codes to be mixed in 64 bits).
TEST(LabelCodes, FirstRepeatedRowIsTheEarliestRowThatRepeatsAnEarlierOne) {
    struct Case {
        const char* what;
        std::vector<Codes> levels;
        std::optional<std::size_t> repeat;
    };
    const std::vector<Case> cases{
        {"unsorted: rows 3 and 4 repeat rows 1 and 0", {{0, 1, 0, 1, 0}, {5, 5, 6, 5, 5}}, 3},
        {"unsorted, no repeat", {{0, 1, 0}, {5, 5, 6}}, std::nullopt},
        {"sorted: row 4 repeats row 3", {{0, 0, 1, 1, 1}, {0, 1, 0, 1, 1}}, 4},
        {"sorted, no repeat", {{0, 0, 1, 1}, {0, 6, 0, 1}}, std::nullopt},
        {"sorted up to a repeat further on", {{0, 1, 1, 0, 2}, {1, 0, 2, 1, 0}}, 3},
        {"a missing label repeats nothing", {{-1, -1, 0, 0}, {5, 5, -1, -1}}, std::nullopt},
        {"missing labels between sorted twins", {{0, -1, 0}, {3, 1, 3}}, 2},
        {"a third level tells the rows apart", {{0, 0, 0, 0}, {1, 1, 2, 1}, {0, 1, 0, 0}}, 3},
        {"one level", {{4, 2, 4}}, 2},
        {"no rows", {{}, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The first level packed in bytes, the others strided over int64s.
        std::vector<std::vector<std::int8_t>> narrow;
        std::vector<norvane::core::RowCodes> levels;
        for (std::size_t k = 0; k < c.levels.size(); ++k) {
            if (k == 0) {
                narrow.emplace_back(c.levels[k].begin(), c.levels[k].end());
                levels.push_back(norvane::core::RowCodes::of<std::int8_t>(narrow.back()));
            } else {
                levels.push_back(norvane::core::RowCodes::of<std::int64_t>(c.levels[k]));
            }
        }
        for (std::size_t size : {std::size_t{7}, std::size_t{1} << 22, std::size_t{1} << 40}) {
            const std::vector<std::size_t> sizes(levels.size(), size);
            EXPECT_EQ(lb::first_repeated_row(levels, sizes), c.repeat) << c.what << ", levels of " << size;
        }
    }
}

// A value of one side's rows on the other side's rows, matched by labels:
// rows in order on both sides are walked once, others looked up (a table of
// every combination, or a hash map where the levels are long); both give the
// same answer.
TEST(LabelCodes, ValuesOnTheRowsOfAnotherIndex) {
    using norvane::core::RowCodes;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<Codes> from;  // codes of the values' own levels
        std::vector<Codes> maps;  // each onto the other index's level (-1: a label it lacks)
        std::vector<Codes> to;
        std::vector<double> expected;
    };
    const std::vector<double> values{10, 11, 12, 13};
    const std::vector<Case> cases{
        {"both in order, the values on a subset",
         {{0, 0, 1, 1}, {0, 1, 0, 1}},
         {{0, 1}, {1, 2}},
         {{0, 0, 0, 1, 1, 1}, {0, 1, 2, 0, 1, 2}},
         {nan, 10, 11, nan, 12, 13}},
        {"out of order",
         {{1, 0, 1, 0}, {1, 1, 0, 0}},
         {{0, 1}, {1, 2}},
         {{1, 0, 0, 1}, {2, 1, 2, 0}},
         {10, 13, 11, nan}},
        {"a label the other index lacks, and a missing one",
         {{0, 0, 1, -1}, {0, 1, 0, 0}},
         {{0, -1}, {0, 1}},
         {{0, 0, 1}, {0, 1, 0}},
         {10, 11, nan}},
        {"a repeated row: the first counts",
         {{0, 0, 0, 1}, {0, 1, 1, 0}},
         {{0, 1}, {0, 1}},
         {{0, 0, 1, 1}, {0, 1, 0, 1}},
         {10, 11, 13, nan}},
        {"the values in order, the rows asked for not",
         {{0, 0, 1, 1}, {0, 1, 0, 1}},
         {{0, 1}, {0, 1}},
         {{0, 1, 0}, {1, 1, 0}},
         {11, 13, 10}},
        {"each first label's rows together, out of order within and between them",
         {{1, 1, 0, 0}, {1, 0, 1, 0}},
         {{0, 1}, {0, 1}},
         {{0, 0, 1, 1}, {0, 1, 0, 1}},
         {13, 12, 11, 10}},
        {"a repeated row out of order",
         {{0, 1, 0, 0}, {1, 0, 0, 1}},
         {{0, 1}, {0, 1}},
         {{0, 1}, {1, 0}},
         {10, 11}},
    };
    for (const Case& c : cases) {
        std::vector<RowCodes> from, to;
        for (const Codes& level : c.from) from.push_back(RowCodes::of<std::int64_t>(level));
        for (const Codes& level : c.to) to.push_back(RowCodes::of<std::int64_t>(level));
        for (std::size_t size : {std::size_t{3}, std::size_t{1} << 24}) {
            const std::vector<std::size_t> sizes(to.size(), size);
            const std::vector<double> got = lb::values_on({from, sizes, c.maps}, values, {to, sizes},
                                                          static_cast<std::uint64_t>(size) * size);
            ASSERT_EQ(got.size(), c.expected.size()) << c.what;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (std::isnan(c.expected[i]))
                    EXPECT_TRUE(std::isnan(got[i])) << c.what << ", row " << i << ", levels of " << size;
                else
                    EXPECT_EQ(got[i], c.expected[i]) << c.what << ", row " << i << ", levels of " << size;
            }
        }
    }
}

// Many blocks of rows, out of order: every row is read, whatever way is taken.
TEST(LabelCodes, LongLevelsOutOfOrder) {
    using norvane::core::RowCodes;
    const std::size_t n = 10'000;
    Codes first(n), second(n), reversed_first(n), reversed_second(n);
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        first[i] = static_cast<std::int64_t>(i / 100);
        second[i] = static_cast<std::int64_t>(i % 100);
        reversed_first[n - 1 - i] = first[i];
        reversed_second[n - 1 - i] = second[i];
        values[i] = static_cast<double>(i);
    }
    const std::vector<RowCodes> from{RowCodes::of<std::int64_t>(first), RowCodes::of<std::int64_t>(second)};
    const std::vector<RowCodes> to{RowCodes::of<std::int64_t>(reversed_first),
                                   RowCodes::of<std::int64_t>(reversed_second)};
    for (std::size_t size : {std::size_t{100}, std::size_t{1} << 24}) {
        const std::vector<std::size_t> sizes{size, size};
        const std::vector<double> got = lb::values_on({from, sizes}, values, {to, sizes}, size * size);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(got[i], static_cast<double>(n - 1 - i)) << "levels of " << size;
        EXPECT_EQ(lb::first_repeated_row(to, sizes), std::nullopt);
    }
    // The last row repeats the first, after all the blocks.
    reversed_first.back() = reversed_first.front();
    reversed_second.back() = reversed_second.front();
    for (std::size_t size : {std::size_t{100}, std::size_t{1} << 24})
        EXPECT_EQ(lb::first_repeated_row(to, std::vector<std::size_t>{size, size}),
                  std::optional<std::size_t>(n - 1));
}

TEST(LabelCodes, SameCodesWhateverTheirWidths) {
    const std::vector<std::int8_t> narrow{0, 1, -1, 2};
    const std::vector<std::int64_t> wide{0, 1, -1, 2}, other{0, 1, 2, 2};
    const auto codes = [](const auto& v) { return norvane::core::RowCodes::of(std::span(v)); };
    EXPECT_TRUE(lb::same_codes(codes(narrow), codes(wide)));
    EXPECT_TRUE(lb::same_codes(codes(wide), codes(wide)));
    EXPECT_FALSE(lb::same_codes(codes(wide), codes(other)));
    EXPECT_FALSE(lb::same_codes(codes(narrow), codes(std::vector<std::int8_t>{0, 1, -1})));
}
