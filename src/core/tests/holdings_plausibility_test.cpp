#include "core/holdings/plausibility.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace hd = norvane::core::holdings;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Plausibility, GrossWeightSumsAbsoluteValuesPerDateSkippingMissingOnes) {
    // Two columns a row; rows on dates 1, 0, 1 and one on no date.
    const std::vector<double> values{0.6, -0.2, 5.0, kNaN, -0.3, 0.1, 99.0, 99.0};
    const std::vector<std::int64_t> codes{1, 0, 1, -1};
    const std::vector<double> gross = hd::gross_weights({values, 2, codes, 3});
    ASSERT_EQ(gross.size(), 3u);
    EXPECT_DOUBLE_EQ(gross[0], 5.0);
    EXPECT_DOUBLE_EQ(gross[1], 1.2);
    EXPECT_DOUBLE_EQ(gross[2], 0.0);
}

TEST(Plausibility, ReturnsLookInPercentWhenMostNonZeroOnesExceedOne) {
    const std::vector<std::int64_t> codes{0, 1, 2, 3};
    const std::vector<double> percent{1.5, 0.0, -2.0, 0.4};  // 2 of 3 non-zero beyond 1
    const hd::ReturnScale p = hd::return_scale({percent, 1, codes, 4});
    EXPECT_EQ(p.nonzero, 3u);
    EXPECT_EQ(p.beyond, 2u);
    EXPECT_TRUE(p.looks_percent());
    EXPECT_EQ(p.dates_beyond, (std::vector<char>{1, 0, 1, 0}));
    // Half is not most; NaN and infinities are not counted.
    const std::vector<double> half{1.5, 0.01, kNaN, std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(hd::return_scale({half, 1, codes, 4}).looks_percent());
}

TEST(Plausibility, DistinctDaysOfStampsAscendingWithoutNaT) {
    const std::vector<std::int64_t> stamps{3 * kDay + 5, kNaT, -kDay + 1, 3 * kDay, 0};
    EXPECT_EQ(hd::distinct_days(stamps), (std::vector<std::int64_t>{-1, 0, 3}));
}

TEST(Plausibility, WeightsDatedOnTheOtherConvention) {
    const std::vector<std::int64_t> analysis{10, 11, 12};
    const std::vector<std::int64_t> raw{9, 10, 11}, shifted{10, 11, 12}, longer{8, 9, 10, 11, 12};
    struct Case {
        const std::vector<std::int64_t>& held;
        hd::Dating expected;
        bool otherwise;
    };
    for (const Case& c : {Case{raw, hd::Dating::raw, false}, Case{shifted, hd::Dating::raw, true},
                          Case{raw, hd::Dating::shifted, true}, Case{shifted, hd::Dating::shifted, false},
                          // holdings over a longer span fit either: nothing to say
                          Case{longer, hd::Dating::raw, false}, Case{longer, hd::Dating::shifted, false}})
        EXPECT_EQ(hd::dated_otherwise(c.held, analysis, c.expected), c.otherwise);
    EXPECT_FALSE(hd::dated_otherwise({}, analysis, hd::Dating::raw));
}
