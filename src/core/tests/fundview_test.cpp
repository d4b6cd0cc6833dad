#include "core/fundview.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace fv = norvane::core::fundview;
using Codes = std::vector<std::int64_t>;

TEST(FundviewRows, PicksMarkedCodesInRowOrderAndSkipsMissingLabels) {
    const Codes codes{2, 0, -1, 1, 2, 0};
    const std::vector<std::uint8_t> wanted{1, 0, 1};
    EXPECT_EQ(fv::rows_with_codes(codes, wanted), (Codes{0, 1, 4, 5}));
    EXPECT_TRUE(fv::rows_with_codes(codes, std::vector<std::uint8_t>{0, 0, 0}).empty());
    // A code beyond the flags (a level longer than what was asked about) is not wanted.
    EXPECT_EQ(fv::rows_with_codes(Codes{0, 3}, std::vector<std::uint8_t>{1}), (Codes{0}));
}

TEST(FundviewRows, OccurringAndFirstAppearance) {
    const Codes codes{3, 1, 3, -1, 0, 1};
    EXPECT_EQ(fv::occurring(codes, 5), (std::vector<std::uint8_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(fv::first_appearance(codes, 5), (Codes{3, 1, 0}));
    EXPECT_TRUE(fv::first_appearance(Codes{}, 2).empty());
}

TEST(FundviewShift, EachDateTakesTheShiftedDateAtItsPosition) {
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
        EXPECT_EQ(fv::moved_by_position(dates, shifted, c.stamps, kMissing), c.want) << c.what;
    }
}

TEST(FundviewGather, TakesEachRowsCellAndStopsAtTheFirstMiss) {
    // 2 dates x 3 ids.
    const std::vector<double> values{0.1, 0.2, 0.3, 1.1, 1.2, 1.3};
    const auto panel = norvane::core::Panel<const double>::row_major(values, 2, 3);
    // Date level: [d0 -> row 1, d1 -> row 0]; id level: [a -> col 2, b -> col 0, c -> none].
    const Codes row_of_date{1, 0};
    const Codes col_of_id{2, 0, -1};

    fv::Gathered g = fv::gather(panel, row_of_date, col_of_id, Codes{0, 0, 1, 1}, Codes{0, 1, 0, 1});
    EXPECT_FALSE(g.miss.has_value());
    EXPECT_EQ(g.values, (std::vector<double>{1.3, 1.1, 0.3, 0.1}));

    g = fv::gather(panel, row_of_date, col_of_id, Codes{0, 1, 1}, Codes{0, 2, 1});
    EXPECT_EQ(g.miss, std::optional<std::size_t>(1));

    // A date the panel lacks, and a missing label, are misses too.
    EXPECT_EQ(fv::gather(panel, Codes{-1}, col_of_id, Codes{0}, Codes{0}).miss,
              std::optional<std::size_t>(0));
    EXPECT_EQ(fv::gather(panel, row_of_date, col_of_id, Codes{-1}, Codes{0}).miss,
              std::optional<std::size_t>(0));
}
