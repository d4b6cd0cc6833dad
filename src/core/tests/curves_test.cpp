#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/curves/linear.hpp"

using norvane::core::curves::LinearCurve;

TEST(LinearCurve, InterpolatesAndExtrapolatesAlongTheEndSegments) {
    const std::vector<double> x{3.0, 0.0, 1.0}, y{4.0, 1.0, 2.0};  // unsorted, as a client may deliver
    const LinearCurve c(x, y);
    EXPECT_DOUBLE_EQ(c(0.5), 1.5);
    EXPECT_DOUBLE_EQ(c(1.0), 2.0);
    EXPECT_DOUBLE_EQ(c(2.0), 3.0);
    EXPECT_DOUBLE_EQ(c(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(c(5.0), 6.0);
}

TEST(LinearCurve, TooFewPointsOrNaNGiveNaN) {
    const std::vector<double> one{1.0};
    EXPECT_TRUE(std::isnan(LinearCurve(one, one)(1.0)));
    const std::vector<double> x{0.0, 1.0}, y{0.0, 1.0};
    EXPECT_TRUE(std::isnan(LinearCurve(x, y)(std::nan(""))));
}
