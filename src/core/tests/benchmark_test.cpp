/*
 * Checks the price changes of a benchmark series and the conversion of annual rates to one day's
 * share, including missing, infinite and undefined results.
 */
#include "core/benchmark.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace bm = norvane::core::benchmark;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares element by element, by kind of expected value: NaN equals nothing and the difference of
// two equal infinities is NaN, so neither suits a tolerance. The size assertion comes first to
// keep the indexing in range.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "at " << i << ": " << got[i];
        else if (std::isinf(want[i]))
            EXPECT_EQ(got[i], want[i]) << "at " << i;
        else
            EXPECT_NEAR(got[i], want[i], 1e-15) << "at " << i;
    }
}
}  // namespace

TEST(BenchmarkChanges, MissingPricesCountAsTheLastKnownOne) {
    struct Case {
        const char* what;
        std::vector<double> prices, want;
    };
    // In the gap case the missing price counts as 100, giving a change of 0.0 and then 102 / 100 -
    // 1 = 0.02. A leading gap has no earlier price, so even the first known one has no change.
    for (const Case& c : std::vector<Case>{
             {"empty", {}, {}},
             {"one price", {100.0}, {kNaN}},
             {"plain", {100.0, 101.0, 99.99}, {kNaN, 0.01, 99.99 / 101.0 - 1.0}},
             {"gap measured from the last price", {100.0, kNaN, 102.0}, {kNaN, 0.0, 0.02}},
             {"leading gap", {kNaN, kNaN, 100.0, 101.0}, {kNaN, kNaN, kNaN, 0.01}},
             {"zero base", {0.0, 1.0}, {kNaN, kInf}},
         }) {
        SCOPED_TRACE(c.what);
        expect_same(bm::padded_changes(c.prices), c.want);
    }
}

TEST(BenchmarkRates, AnnualRateCompoundsBackOverItsYear) {
    const std::vector<double> rates{0.025, 0.0, kNaN, -0.01};
    const auto got = bm::compounded_shares(rates, 1.0 / 250);
    EXPECT_NEAR(std::pow(1.0 + got[0], 250), 1.025, 1e-12);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_TRUE(std::isnan(got[2]));
    EXPECT_LT(got[3], 0.0);
    // A rate of -2 makes the base 1 - 2 = -1, which has no real 250th root.
    EXPECT_TRUE(std::isnan(bm::compounded_shares(std::vector<double>{-2.0}, 1.0 / 250)[0]));
}
