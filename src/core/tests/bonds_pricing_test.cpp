/*
 * Checks bond pricing from a yield, the search for a yield from a price, and the duration and
 * convexity at a yield. The same tenors, amounts and compounding frequency go into each function,
 * so the tests can play them against one another: a price is solved back to its yield, and the
 * measures are compared with differences of nearby prices. Missing or unreachable input gives NaN,
 * while tenors and amounts of different lengths throw.
 */
#include "core/bonds/pricing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/time/days.hpp"

namespace nc = norvane::core::time;
namespace bp = norvane::core::bonds;

namespace {

// An absent frequency means compounding once a year.
constexpr auto kAnnual = std::nullopt;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Payments {
    std::string name;
    std::vector<double> tenors, amounts;
    std::optional<double> frequency;
};

// Covers a regular semi-annual bond, an annual one, uneven dates with an absent frequency, and a
// single payment, which takes the simple-interest path.
std::vector<Payments> shapes() {
    Payments semi{"ten-year semi-annual", {}, {}, 2.0};
    for (int i = 0; i < 20; ++i) {
        semi.tenors.push_back(0.3 + 0.5 * i);
        semi.amounts.push_back(i == 19 ? 101.4 : 1.4);
    }
    return {semi,
            {"seven-year annual",
             {0.8, 1.8, 2.8, 3.8, 4.8, 5.8, 6.8},
             {3.1, 3.1, 3.1, 3.1, 3.1, 3.1, 103.1},
             1.0},
            {"odd-dated, annual compounding", {0.2, 1.2, 1.95}, {2.9, 2.9, 102.3}, kAnnual},
            {"single payment", {0.6}, {102.0}, 1.0}};
}

}  // namespace

// With one payment the discount factor is 1 + 0.4 x 0.03 = 1.012 at each of the three frequencies.
// No payments at all are worth 0, not NaN.
TEST(BondPricing, QuotingConventions) {
    struct Case {
        std::vector<double> tenors, amounts;
        std::optional<double> frequency;
        double price;
    };
    // One payment left is discounted with simple interest, whatever the frequency.
    for (const Case& c :
         {Case{{0.4}, {101.5}, 2.0, 101.5 / 1.012}, Case{{0.4}, {101.5}, kAnnual, 101.5 / 1.012},
          Case{{0.4}, {101.5}, 0.0, 101.5 / 1.012}, Case{{0.5, 1.0}, {1.5, 101.5}, 2.0, 100.0000},
          Case{{0.5, 1.0}, {1.5, 101.5}, kAnnual, 100.0217}, Case{{}, {}, 2.0, 0.0}}) {
        EXPECT_NEAR(bp::price_at_yield(c.tenors, c.amounts, 0.03, c.frequency), c.price, 5e-5)
            << c.tenors.size() << " payments";
    }
}

TEST(BondPricing, MissingInputsAndZeroFrequency) {
    const std::vector<double> t{0.5, 1.0}, a{1.5, 101.5};
    EXPECT_TRUE(std::isnan(bp::price_at_yield(t, a, kNaN, 2.0)));
    // A NaN frequency is a missing input and gives NaN, unlike an absent one, which prices
    // annually.
    EXPECT_TRUE(std::isnan(bp::price_at_yield(t, a, 0.03, kNaN)));
    // Several payments at frequency 0: no number, and the caller can tell why.
    EXPECT_TRUE(bp::compounds_at_zero_frequency(a.size(), 0.0));
    EXPECT_FALSE(bp::compounds_at_zero_frequency(1, 0.0));
    EXPECT_FALSE(bp::compounds_at_zero_frequency(a.size(), std::nullopt));
    EXPECT_TRUE(std::isnan(bp::price_at_yield(t, a, 0.03, 0.0)));
    EXPECT_TRUE(std::isnan(bp::yield_measures(t, a, 0.03, 0.0).modified_duration));
    EXPECT_TRUE(std::isnan(bp::yield_at_price(t, a, 100.0, 0.0)));
    // One payment never compounds: frequency 0 is no obstacle.
    EXPECT_FALSE(
        std::isnan(bp::price_at_yield(std::vector<double>{1.0}, std::vector<double>{101.0}, 0.03, 0.0)));
    // Unequal lengths are an error of the caller, so they throw instead of passing as a missing
    // price.
    EXPECT_THROW(bp::price_at_yield(t, std::vector<double>{1.0}, 0.03, 2.0), std::invalid_argument);
}

// The divisor is the length of the year the payment falls in, not of the starting year: 1095 days
// from 2021 to the start of 2024 are divided by 366.
TEST(BondPricing, TenorsCountDaysOverThePaymentYearsLength) {
    const auto jan1 = nc::days_from_civil(2021, 1, 1);
    EXPECT_DOUBLE_EQ(bp::tenor_years(jan1, nc::days_from_civil(2021, 7, 1)), 181.0 / 365.0);
    EXPECT_DOUBLE_EQ(bp::tenor_years(jan1, nc::days_from_civil(2024, 1, 1)), 1095.0 / 366.0);
    EXPECT_DOUBLE_EQ(bp::tenor_years(jan1, jan1), 0.0);
}

// The yields include a negative one and a very high one, so the solver has to work on both sides
// of zero.
TEST(BondPricing, YieldRepricesAndMeasuresAreTheDerivatives) {
    for (const Payments& s : shapes()) {
        for (double ytm : {-0.002, 0.018, 0.045, 0.25}) {
            SCOPED_TRACE(s.name + " at " + std::to_string(ytm));
            const double price = bp::price_at_yield(s.tenors, s.amounts, ytm, s.frequency);
            const double solved = bp::yield_at_price(s.tenors, s.amounts, price, s.frequency);
            // Compares prices by their ratio, which keeps the tolerance relative for a bond of any
            // size.
            EXPECT_NEAR(bp::price_at_yield(s.tenors, s.amounts, solved, s.frequency) / price, 1.0, 1e-13);
            EXPECT_NEAR(solved, ytm, 1e-10);

            const auto m = bp::yield_measures(s.tenors, s.amounts, ytm, s.frequency);
            // The step of the central differences. The second difference divides by h squared,
            // 1e-10, which magnifies the rounding of the prices, so convexity gets a wider
            // tolerance than duration.
            const double h = 1e-5;
            const double up = bp::price_at_yield(s.tenors, s.amounts, ytm + h, s.frequency);
            const double down = bp::price_at_yield(s.tenors, s.amounts, ytm - h, s.frequency);
            EXPECT_DOUBLE_EQ(m.price, price);
            EXPECT_NEAR(m.modified_duration, (down - up) / (2 * h * price), 1e-7 * m.modified_duration);
            EXPECT_NEAR(m.convexity, (up + down - 2 * price) / (h * h * price), 1e-4 * m.convexity);
        }
    }
}

// Positive payments have a positive price at each yield that discounts them, so a price of 0 or
// below has no solution and the result is NaN. The same holds without payments, whose price is 0
// at each yield.
TEST(BondPricing, NoYieldForAPriceThePaymentsCannotReach) {
    const std::vector<double> t{0.5, 1.0}, a{1.5, 101.5};
    for (double price : {-5.0, 0.0, kNaN})
        EXPECT_TRUE(std::isnan(bp::yield_at_price(t, a, price, 2.0))) << price;
    EXPECT_TRUE(std::isnan(bp::yield_at_price({}, {}, 100.0, 2.0)));
}
