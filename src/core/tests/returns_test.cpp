/*
 * Checks how price series become returns, and the helpers that find a column's first price and
 * prices at or below zero. A missing price is carried forward from the last known one, so a gap
 * day returns 0 and the next price is measured across the gap. Total returns add split factors and
 * cash dividends to that rule. Panels are flat row-major vectors, and NaN marks a missing value in
 * both inputs and results.
 */
#include "core/returns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace rt = norvane::core::returns;
using norvane::core::Panel;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares element by element with three rules, since one tolerance check cannot serve all values:
// NaN equals nothing, itself included, and the difference of two equal infinities is NaN.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
    // A length mismatch leaves the helper here, before the loop can index past the shorter vector.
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

TEST(PaddedChanges, MissingPricesCountAsTheLastKnownOne) {
    struct Case {
        const char* what;
        std::vector<double> prices, want;
    };
    // In the gap case the middle row counts as 100, giving 100 / 100 - 1 = 0, and the last gives
    // 102 / 100 - 1 = 0.02. A leading gap has nothing to carry, so the first real price is still
    // NaN. A zero base divides through to infinity instead of being masked.
    for (const Case& c : std::vector<Case>{
             {"empty", {}, {}},
             {"one price", {100.0}, {kNaN}},
             {"plain", {100.0, 101.0, 99.99}, {kNaN, 0.01, 99.99 / 101.0 - 1.0}},
             {"gap measured from the last price", {100.0, kNaN, 102.0}, {kNaN, 0.0, 0.02}},
             {"leading gap", {kNaN, kNaN, 100.0, 101.0}, {kNaN, kNaN, kNaN, 0.01}},
             {"zero base", {0.0, 1.0}, {kNaN, kInf}},
         }) {
        SCOPED_TRACE(c.what);
        expect_same(rt::padded_changes(c.prices), c.want);
    }
}

TEST(CompoundedShares, AnnualRateCompoundsBackOverItsYear) {
    const std::vector<double> rates{0.025, 0.0, kNaN, -0.01};
    const auto got = rt::compounded_shares(rates, 1.0 / 250);
    // The share for 1/250 of a year is 1.025^(1/250) - 1, so compounding it 250 times has to
    // return the annual growth.
    EXPECT_NEAR(std::pow(1.0 + got[0], 250), 1.025, 1e-12);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_TRUE(std::isnan(got[2]));
    EXPECT_LT(got[3], 0.0);
    // A rate of -2 makes the growth factor -1, which has no real fractional power, so the result
    // is NaN.
    EXPECT_TRUE(std::isnan(rt::compounded_shares(std::vector<double>{-2.0}, 1.0 / 250)[0]));
}

namespace {
std::vector<double> one_column(const std::vector<double>& prices, const std::vector<double>& factor = {},
                               const std::vector<double>& cash = {}) {
    const std::size_t n = prices.size();
    // An omitted factor or cash vector becomes a panel of zero rows, meaning none given. Passing n
    // rows with an empty vector would describe cells that do not exist.
    return rt::total_returns(Panel<const double>::row_major(prices, n, 1),
                             Panel<const double>::row_major(factor, factor.empty() ? 0 : n, 1),
                             Panel<const double>::row_major(cash, cash.empty() ? 0 : n, 1));
}
}  // namespace

TEST(TotalReturns, CasesOfOneColumn) {
    const double nan = kNaN;
    struct Case {
        std::string what;
        std::vector<double> price, factor, cash, expected;
    };
    // The price is multiplied by the split factor, cash is added unscaled, and the sum is divided
    // by the carried price. Split and dividend together give (6.4 * 1.5 + 0.2) / 10 - 1 = -0.02.
    // On consecutive split days the base is the raw previous price: 2.7 * 2 / 5.2 - 1. A factor on
    // a day without a price is not kept for later, hence 5 / 10 - 1 = -0.5.
    for (const Case& c : std::vector<Case>{
             {"plain change, gap carried", {10.0, nan, 10.2}, {}, {}, {nan, 0.0, 0.02}},
             {"leading gap stays missing", {nan, 10.0, 10.5}, {}, {}, {nan, nan, 0.05}},
             {"split 10 -> 20", {10.0, 5.2}, {nan, 2.0}, {}, {nan, 0.04}},
             {"dividend 3.0 per 10", {10.0, 9.8}, {}, {0.0, 0.3}, {nan, 0.01}},
             {"split and dividend on one day", {10.0, 6.4}, {nan, 1.5}, {0.0, 0.2}, {nan, -0.02}},
             {"consecutive split days restate the base once",
              {10.0, 5.2, 2.7},
              {nan, 2.0, 2.0},
              {},
              {nan, 0.04, 2.7 * 2.0 / 5.2 - 1.0}},
             {"the day after a split is a plain change",
              {10.0, 5.2, 5.3},
              {nan, 2.0, nan},
              {},
              {nan, 0.04, 5.3 / 5.2 - 1.0}},
             {"a split on a day without a price is lost",
              {10.0, nan, 5.0},
              {nan, 2.0, nan},
              {},
              {nan, 0.0, -0.5}},
             {"no dividend keeps gap days", {10.0, nan, 10.2}, {}, {0.0, 0.0, 0.0}, {nan, 0.0, 0.02}},
             {"dividend after a gap is over the carried price",
              {10.0, nan, 9.9},
              {},
              {0.0, 0.0, 0.2},
              {nan, 0.0, 0.01}},
         }) {
        const auto r = one_column(c.price, c.factor, c.cash);
        ASSERT_EQ(r.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(r[i])) << c.what << " row " << i << ": got " << r[i];
            else
                EXPECT_NEAR(r[i], c.expected[i], 1e-12) << c.what << " row " << i;
        }
    }
}

TEST(TotalReturns, ColumnsAreIndependent) {
    const double nan = kNaN;
    // Column 0 pays a dividend on day 2; column 1 is suspended on day 1.
    const std::vector<double> price{10.0, 20.0, 10.1, nan, 9.9, 20.4};
    const std::vector<double> cash{0.0, 0.0, 0.0, 0.0, 0.2, 0.0};
    // The empty braces stand for no split factors. Results keep the row-major order, so r[2 * row
    // + column] addresses a cell and r[5] is column 1 on the last row, 20.4 / 20 - 1 across its
    // gap.
    const auto r = rt::total_returns(Panel<const double>::row_major(price, 3, 2), {},
                                     Panel<const double>::row_major(cash, 3, 2));
    EXPECT_NEAR(r[2], 0.01, 1e-12);
    EXPECT_EQ(r[3], 0.0);
    EXPECT_NEAR(r[4], 9.9 / 10.1 - 1.0 + 0.2 / 10.1, 1e-12);
    EXPECT_NEAR(r[5], 0.02, 1e-12) << "another id's dividend leaves this one's return after a gap";
}

TEST(FirstPriceRows, EachColumnsFirstPriceOrNone) {
    const double nan = kNaN;
    // Column 0 priced from row 0, column 1 from row 2 (a listing), column 2 never.
    const std::vector<double> price{10.0, nan, nan, nan, nan, nan, 10.2, 101.0, nan};
    // Column 1 occupies cells 1, 4 and 7, and its first number is in cell 7, so its row is 2. A
    // column without any price reports -1.
    EXPECT_EQ(rt::first_price_rows(Panel<const double>::row_major(price, 3, 3)),
              (std::vector<std::int64_t>{0, 2, -1}));
}

TEST(NonpositivePrices, ZeroNegativeZeroAndBelowButNeverMissing) {
    const std::vector<double> price{10.0, 0.0, kNaN, -0.0, -3.5, 1e-300, kInf, -kInf};
    // Negative zero counts as zero, while NaN at index 2 must stay out. A test written as "not
    // greater than zero" would report it, because every ordered comparison with NaN is false.
    EXPECT_EQ(rt::nonpositive_prices(price), (std::vector<std::size_t>{1, 3, 4, 7}));
    EXPECT_TRUE(rt::nonpositive_prices(std::vector<double>{10.0, kNaN, 10.2}).empty());
    EXPECT_TRUE(rt::nonpositive_prices(std::vector<double>{}).empty());
}
