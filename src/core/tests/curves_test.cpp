/*
 * Checks piecewise linear curves and a lookup of such curves by curve code and day. A curve is
 * built from x and y and then called with a point, with or without a segment hint. The lookup
 * keeps state: start_date picks the day, and later calls to at answer for that day with a curve or
 * with the reason there is none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "core/curves/by_date.hpp"
#include "core/curves/linear.hpp"

using norvane::core::curves::CurvesByDate;
using norvane::core::curves::LinearCurve;

TEST(LinearCurve, InterpolatesAndExtrapolatesAlongTheEndSegments) {
    // The points lie on y = x + 1, so one formula gives the values inside and beyond both ends: -1
    // gives 0 and 5 gives 6.
    const std::vector<double> x{3.0, 0.0, 1.0}, y{4.0, 1.0, 2.0};  // unsorted, as a client may deliver
    const LinearCurve c(x, y);
    EXPECT_DOUBLE_EQ(c(0.5), 1.5);
    EXPECT_DOUBLE_EQ(c(1.0), 2.0);
    EXPECT_DOUBLE_EQ(c(2.0), 3.0);
    EXPECT_DOUBLE_EQ(c(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(c(5.0), 6.0);
}

TEST(LinearCurve, ASegmentHintGivesTheSameValues) {
    // Ties and a NaN point among the x (where only the search itself is sure).
    const std::vector<std::vector<double>> xs{
        {0.0, 1.0, 2.0, 5.0}, {0.0, 1.0, 1.0, 3.0}, {0.0, std::nan(""), 2.0}};
    for (const auto& x : xs) {
        const std::vector<double> y{0.01, 0.02, 0.025, 0.03};
        const LinearCurve c(x, std::span<const double>(y.data(), x.size()));
        for (std::size_t start = 0; start < 6; ++start) {
            // Starts run past the last segment (four points make three), and the sweep also steps
            // backwards, so the hint is often wrong.
            std::size_t segment = start;
            for (double t : {-1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 5.0, 7.0, 1.0, -2.0, std::nan("")}) {
                const double with = c(t, segment), without = c(t);
                EXPECT_TRUE(with == without || (std::isnan(with) && std::isnan(without)))
                    << t << " from " << start;
            }
        }
    }
}

TEST(LinearCurve, TooFewPointsOrNaNGiveNaN) {
    const std::vector<double> one{1.0};
    EXPECT_TRUE(std::isnan(LinearCurve(one, one)(1.0)));
    const std::vector<double> x{0.0, 1.0}, y{0.0, 1.0};
    EXPECT_TRUE(std::isnan(LinearCurve(x, y)(std::nan(""))));
}

TEST(CurvesByDate, OneInterpolatorPerCurveAndDayAndWhatIsMissing) {
    // Rows (curve, day, tenor, rate): curve 0 on days 0 and 1, curve 1 on day 1 with one point.
    const std::vector<double> tenor{1.0, 0.0, 0.0, 1.0, 5.0}, rate{0.03, 0.02, 0.01, 0.02, 0.04};
    CurvesByDate curves({0, 0, 0, 0, 1}, {0, 0, 1, 1, 1}, tenor, rate);
    EXPECT_TRUE(curves.has_date(1));
    EXPECT_FALSE(curves.has_date(2));
    CurvesByDate::Missing why;
    curves.start_date(0, 2);
    const LinearCurve* c = curves.at(0, why);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ((*c)(0.5), 0.025);
    // Curve 1 has no row on day 0, so the reason is curve; on day 1 its single point changes that
    // to points.
    EXPECT_EQ(curves.at(1, why), nullptr);
    EXPECT_EQ(why, CurvesByDate::Missing::curve);
    EXPECT_EQ(curves.at(-1, why), nullptr);
    EXPECT_EQ(why, CurvesByDate::Missing::curve);
    curves.start_date(1, 2);
    EXPECT_DOUBLE_EQ((*curves.at(0, why))(0.5), 0.015);
    EXPECT_EQ(curves.at(1, why), nullptr);
    EXPECT_EQ(why, CurvesByDate::Missing::points);
}
