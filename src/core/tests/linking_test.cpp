/*
 * Checks the arithmetic that turns daily return differences into terms adding up to a compounded
 * difference. Growth factors of the two return series give one period scale, and each day's pair
 * gives a day factor; the product of scale and day factor is that day's coefficient. Worked
 * numbers come first, then the limits taken where a logarithm or quotient breaks down, then the
 * sum over a long series. The last test covers coefficients carried back onto extra dates.
 */
#include "core/linking.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lk = norvane::core::linking;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Chains the steps in the order they depend on each other: the scale needs both growth factors
// over the whole period before any single day can be given its coefficient.
std::vector<double> coefficients(const std::vector<double>& p, const std::vector<double>& b) {
    const double a = lk::period_scale(lk::growth_factor(p), lk::growth_factor(b));
    std::vector<double> out(p.size());
    lk::coefficients(p, b, a, out);
    return out;
}
}  // namespace

TEST(Linking, CarinoTwoDayExample) {
    const std::vector<double> p{0.10, -0.05}, zero{0.0, 0.0};
    EXPECT_DOUBLE_EQ(lk::growth_factor(p), 1.045);
    EXPECT_NEAR(lk::period_scale(1.045, 1.0), 1.0223349, 1e-7);
    EXPECT_NEAR(lk::day_factor(0.10, 0.0), 0.9531018, 1e-7);
    EXPECT_NEAR(lk::day_factor(-0.05, 0.0), 1.0258659, 1e-7);
    const auto c = coefficients(p, zero);
    // Scale times day factor: 1.0223349 * 0.9531018 = 0.9743893.
    EXPECT_NEAR(c[0], 0.9743893, 1e-7);
    EXPECT_NEAR(c[1], 1.0487785, 1e-7);
    EXPECT_NEAR(0.10 * c[0] - 0.05 * c[1], 0.045, 1e-15);
}

TEST(Linking, DayFactorTakesItsLimitWhereTheRatioIsNotFinite) {
    struct Case {
        const char* what;
        double p, b, expected;
    };
    // Where the log ratio is not finite, the expected value is its limit as p approaches b, 1 / (1
    // + b): with b = 0.02, that is 1 / 1.02.
    for (const Case& c : {
             Case{"ordinary day", 0.10, 0.0, std::log(1.1) / 0.1},
             Case{"two sides", 0.02, 0.01, (std::log(1.02) - std::log(1.01)) / 0.01},
             Case{"p == b (0/0)", 0.01, 0.01, 1.0 / 1.01},
             Case{"both zero", 0.0, 0.0, 1.0},
             Case{"p == -1 (log is -inf)", -1.0, 0.02, 1.0 / 1.02},
             Case{"p < -1 (log is NaN)", -1.5, 0.0, 1.0},
             Case{"p missing", kNaN, 0.02, 1.0 / 1.02},
         }) {
        EXPECT_NEAR(lk::day_factor(c.p, c.b), c.expected, 1e-12) << c.what;
    }
    EXPECT_TRUE(std::isnan(lk::day_factor(0.02, kNaN))) << "a missing benchmark day stays missing";
}

TEST(Linking, PeriodScale) {
    // The plain quotient would be 0 / 0 here, so the limit is compared exactly, without a
    // tolerance.
    EXPECT_EQ(lk::period_scale(1.0302, 1.0302), 1.0302) << "equal factors: the limit B, exactly";
    EXPECT_EQ(lk::period_scale(0.0, 0.0), 0.0);
    EXPECT_EQ(lk::period_scale(0.0, 1.0), 0.0) << "a day of -1: (0 - 1) / (-inf - 0)";
    EXPECT_NEAR(lk::period_scale(1.0302, 1.0201), 0.0101 / std::log(1.0302 / 1.0201), 1e-12);
}

TEST(Linking, GrowthFactorSkipsMissingDays) {
    EXPECT_EQ(lk::growth_factor({}), 1.0);
    const std::vector<double> gappy{0.10, kNaN, -0.05};
    EXPECT_DOUBLE_EQ(lk::growth_factor(gappy), 1.045);
    // (1 - 2) * (1 - 3) = 2, which looks like ordinary growth; hence the separate test on the
    // single returns.
    const std::vector<double> two_below{-2.0, -3.0};
    EXPECT_EQ(lk::growth_factor(two_below), 2.0) << "the product alone cannot see days below -1";
}

TEST(Linking, ReturnBelowMinusOne) {
    struct Case {
        std::vector<double> returns;
        bool below;
    };
    for (const Case& c : {
             Case{{}, false},
             Case{{0.01, -1.0}, false},
             Case{{0.01, kNaN}, false},
             Case{{-1.0000001}, true},
             Case{{-2.0, -3.0}, true},
             Case{{0.0, -kInf}, true},
         }) {
        EXPECT_EQ(lk::has_return_below_minus_one(c.returns), c.below) << ::testing::PrintToString(c.returns);
    }
}

TEST(Linking, LinkedDaysAddUpToTheCompoundDifference) {
    // Deterministic, uneven returns: a few large days among small ones.
    std::vector<double> p, b;
    for (int i = 0; i < 250; ++i) {
        p.push_back(0.012 * std::sin(1.7 * i) + (i % 37 == 0 ? -0.09 : 0.0));
        b.push_back(0.009 * std::cos(0.9 * i));
    }
    for (const bool against_zero : {true, false}) {
        const std::vector<double> other = against_zero ? std::vector<double>(p.size(), 0.0) : b;
        const auto c = coefficients(p, other);
        double linked = 0.0;
        // The scale is (P - B) / (ln P - ln B) and the day factors turn differences into log
        // differences, so the sum collapses to P - B up to rounding.
        for (std::size_t i = 0; i < p.size(); ++i) linked += (p[i] - other[i]) * c[i];
        EXPECT_NEAR(linked, lk::growth_factor(p) - lk::growth_factor(other), 1e-13) << against_zero;
    }
}

TEST(Linking, DayOfMinusOneZeroesEveryCoefficient) {
    // Growth is 1.02 * 0 * 1.01 = 0, so the scale is 0. The day of -1 must have a finite factor,
    // since 0 times infinity would be NaN.
    const auto c = coefficients({0.02, -1.0, 0.01}, {0.0, 0.0, 0.0});
    for (const double v : c) EXPECT_EQ(v, 0.0);
}

TEST(Linking, ExtraDatesTakeTheNextLinkedCoefficient) {
    namespace lk = norvane::core::linking;
    const std::vector<std::int64_t> dates{10, 20, 30};
    const std::vector<double> values{1.1, 1.2, 1.3};
    // An extra date takes the value of the first linked date strictly after it: 15 takes 1.2 from
    // 20, while 20 takes 1.3 from 30.
    const lk::DatedCoefficients got =
        lk::with_next_coefficients(dates, values, std::vector<std::int64_t>{15, 20, 35});
    EXPECT_EQ(got.dates, (std::vector<std::int64_t>{10, 15, 20, 20, 30, 35}));
    ASSERT_EQ(got.values.size(), 6u);
    EXPECT_EQ(got.values[1], 1.2);
    EXPECT_EQ(got.values[2], 1.2);  // the linked date before the extra one of the same date
    EXPECT_EQ(got.values[3], 1.3);
    EXPECT_TRUE(std::isnan(got.values[5]));  // nothing later
}
