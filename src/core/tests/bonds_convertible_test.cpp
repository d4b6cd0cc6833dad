#include "core/bonds/convertible.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace bd = norvane::core::bonds;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kNoStamp = bd::ConversionHistory::kNoStamp;
}  // namespace

TEST(Convertible, SeasonedBondSplitsItsReturnOverThePreviousClose) {
    // Par 100, ratio 10 both days, closes 110 -> 121, stock 10 -> 11.
    const auto t = bd::seasoned_terms({110.0, 121.0, 10.0, 11.0, 10.0, 10.0, 100.0});
    EXPECT_NEAR(t.holding, 0.1, 1e-15);
    EXPECT_NEAR(t.underlying, 10.0 / 110.0, 1e-15);
    EXPECT_NEAR(t.premium, 1.0 / 110.0, 1e-15);
    EXPECT_NEAR(t.premium + t.underlying, t.holding, 1e-15);
}

TEST(Convertible, ListingDayIsMeasuredFromPar) {
    const auto t = bd::listing_day_terms({kNaN, 120.0, kNaN, 11.0, kNaN, 10.0, 100.0});
    EXPECT_DOUBLE_EQ(t.underlying, 0.1);
    EXPECT_DOUBLE_EQ(t.premium, 0.1);
    EXPECT_DOUBLE_EQ(t.holding, 0.2);
    EXPECT_NEAR(bd::listing_day_return(119.936, 100.0), 0.19936, 1e-15);
}

TEST(Convertible, MissingValuesReachOnlyTheTermsThatReadThem) {
    // No close on T: the holding return carries T-1 forward, the other terms are missing.
    auto t = bd::seasoned_terms({110.0, kNaN, 10.0, 11.0, 10.0, 10.0, 100.0});
    EXPECT_EQ(t.holding, 0.0);
    EXPECT_TRUE(std::isnan(t.premium) && std::isnan(t.underlying));
    // No close on T-1: nothing can be measured.
    t = bd::seasoned_terms({kNaN, 121.0, 10.0, 11.0, 10.0, 10.0, 100.0});
    EXPECT_TRUE(std::isnan(t.holding) && std::isnan(t.premium) && std::isnan(t.underlying));
    // No conversion price in force on T-1: the holding return stands alone.
    t = bd::seasoned_terms({110.0, 121.0, 10.0, 11.0, kNaN, 10.0, 100.0});
    EXPECT_NEAR(t.holding, 0.1, 1e-15);
    EXPECT_TRUE(std::isnan(t.premium) && std::isnan(t.underlying));
}

TEST(Convertible, PriceInForceIsTheLastDeliveredRowOnOrBeforeTheDay) {
    // Bond 0: 10 from day 5, 8 from day 9 (a reset), a row for day 12 after the day.
    // Bond 1: only a row after the day. A row of no bond and a missing stamp are ignored.
    const std::vector<std::int64_t> bond{0, 0, 0, 1, -1, 0};
    const std::vector<std::int64_t> effective{5, 9, 12, 11, 1, kNoStamp};
    const std::vector<double> price{10.0, 8.0, 7.0, 20.0, 99.0, 1.0};
    const bd::ConversionHistory h{bond, effective, price};
    EXPECT_EQ(bd::price_in_force(h, 8, 2)[0], 10.0);
    EXPECT_EQ(bd::price_in_force(h, 9, 2)[0], 8.0);
    EXPECT_TRUE(std::isnan(bd::price_in_force(h, 10, 2)[1]));
    // Delivered order wins over the stamps' order.
    const std::vector<std::int64_t> swapped{9, 5};
    const std::vector<std::int64_t> two{0, 0};
    const std::vector<double> prices{8.0, 10.0};
    EXPECT_EQ(bd::price_in_force({two, swapped, prices}, 10, 1)[0], 10.0);
}
