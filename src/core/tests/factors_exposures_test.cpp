#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/factors/exposures.hpp"

namespace fx = norvane::core::factors;
using norvane::core::Panel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Book {
    std::vector<std::int64_t> hday;
    std::vector<std::int32_t> hstock;
    std::vector<double> weight, ret;
    std::vector<std::int64_t> lday;
    std::vector<std::int32_t> lstock;
    std::vector<double> loadings;  // rows x factors
    std::size_t factors = 1;

    fx::DailySums sums(std::size_t n_stocks) const {
        fx::HoldingRows h{hday, hstock, weight, ret};
        fx::LoadingRows l{lday, lstock,
                          Panel<const double>::row_major(loadings.data(), lday.size(), factors)};
        return fx::daily_sums(h, l, n_stocks);
    }
};

}  // namespace

TEST(FactorExposures, OldLoadingsAreCarriedForExposureButNotForTheLoadedReturn) {
    // Stock 0 has a loading effective on day 1 only and is held on days 1 and 3.
    Book b{{1, 3}, {0, 0}, {0.5, 0.5}, {0.02, 0.04}, {1}, {0}, {2.0}};
    const fx::DailySums s = b.sums(1);
    ASSERT_EQ(s.days, (std::vector<std::int64_t>{1, 3}));
    EXPECT_DOUBLE_EQ(s.exposure[0], 1.0);
    EXPECT_DOUBLE_EQ(s.exposure[1], 1.0);
    EXPECT_DOUBLE_EQ(s.normalized[1], 2.0);
    EXPECT_DOUBLE_EQ(s.loaded_return[0], 2.0 * 0.5 * 0.02);
    EXPECT_DOUBLE_EQ(s.loaded_return[1], 0.0);
}

TEST(FactorExposures, AStockWithoutLoadingsCountsOnlyInTheWeightSum) {
    Book b{{1, 1}, {0, 1}, {0.6, 0.4}, {0.0, 0.0}, {1}, {0}, {1.0}};
    const fx::DailySums s = b.sums(2);
    EXPECT_DOUBLE_EQ(s.exposure[0], 0.6);
    EXPECT_DOUBLE_EQ(s.normalized[0], 0.6);
}

TEST(FactorExposures, MissingCellsTakeTheStocksOwnEarlierValue) {
    // Two factors; day 2 delivers NaN for factor 1 of stock 0, which keeps day 1's.
    Book b{{2, 2},
           {0, 1},
           {1.0, 1.0},
           {0.0, 0.0},
           {1, 1, 2, 2},
           {0, 1, 0, 1},
           {1.0, 10.0, 3.0, 20.0, 5.0, kNaN, 7.0, 30.0},
           2};
    const fx::DailySums s = b.sums(2);
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_DOUBLE_EQ(s.exposure[2 + 0], 12.0);
    EXPECT_DOUBLE_EQ(s.exposure[2 + 1], 40.0);
    // day 1: loadings but no weights
    EXPECT_DOUBLE_EQ(s.exposure[0], 0.0);
}

TEST(FactorExposures, WeightsSummingToZeroGiveIeeeNormalisedWeights) {
    Book b{{1, 1, 1}, {0, 1, 2}, {1.0, -1.0, 0.0}, {0.0, 0.0, 0.0}, {1, 1, 1}, {0, 1, 2}, {1.0, 1.0, 1.0}};
    const fx::DailySums s = b.sums(3);
    EXPECT_DOUBLE_EQ(s.exposure[0], 0.0);
    EXPECT_TRUE(std::isnan(s.normalized[0]));  // inf + -inf, the NaN of 0/0 skipped
}

TEST(FactorExposures, CarriedToFillsForwardColumnByColumn) {
    const std::vector<std::int64_t> days{2, 4, 6};
    const std::vector<double> values{1.0, 10.0, kNaN, 20.0, 3.0, kNaN};
    const std::vector<std::int64_t> requested{7, 1, 4, 5};
    const auto out = fx::carried_to(days, values, 2, requested);
    EXPECT_DOUBLE_EQ(out[0], 3.0);
    EXPECT_DOUBLE_EQ(out[1], 20.0);
    EXPECT_TRUE(std::isnan(out[2]) && std::isnan(out[3]));
    EXPECT_DOUBLE_EQ(out[4], 1.0);
    EXPECT_DOUBLE_EQ(out[5], 20.0);
    EXPECT_DOUBLE_EQ(out[6], 1.0);
}

TEST(FactorExposures, FactorReturnsFollowTheZeroAndInfinityRules) {
    fx::DailySums s;
    s.days = {1, 2};
    s.factors = 3;
    s.loaded_return = {0.02, 0.0, -0.01, 0.5, 0.5, 0.5};
    const std::vector<double> exposure{0.5, 0.0, 0.0, 0.5, 0.5, 0.5, 9.0, 9.0, 9.0};
    const std::vector<std::int64_t> requested{1, 3, 2};
    const std::vector<std::size_t> columns{2, 0, 1};
    const auto out = fx::factor_returns(s, requested, exposure, columns);
    EXPECT_EQ(out[0], -kInf);  // -0.01 over 0
    EXPECT_DOUBLE_EQ(out[1], 0.04);
    EXPECT_EQ(out[2], 0.0);  // 0 over 0
    EXPECT_EQ(out[3], 0.0);  // no sums of its own
    EXPECT_DOUBLE_EQ(out[6], 0.5 / 9.0);
}
