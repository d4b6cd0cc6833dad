#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/attribution/buckets.hpp"
#include "core/bonds/campisi.hpp"

namespace cm = norvane::core::bonds;
namespace at = norvane::core::attribution;
using norvane::core::Panel;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Panel<const double> panel(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    return Panel<const double>::row_major(v.data(), rows, cols);
}
}  // namespace

TEST(CampisiPrevious, FollowsEachGroupInRowOrder) {
    // A row without a group (-1) has no previous row and is no one's previous row.
    const std::vector<std::int64_t> group{0, 0, 1, -1, 0, 1, 2, -1};
    EXPECT_EQ(cm::previous_in_group(group, 3), (std::vector<std::int64_t>{-1, 0, -1, -1, 1, 2, -1, -1}));
}

TEST(CampisiBondTerms, WorkedDayAndTheIdentities) {
    // Two dates, one bond: the first date only serves as the previous one.
    const std::vector<double> income{kNaN, 0.03 / 365}, accrued{kNaN, 0.01}, dirty{kNaN, 100.0},
        duration{kNaN, 5.0}, dy{kNaN, 0.001}, rate{kNaN, 0.0008}, shift{kNaN, 0.0006};
    const cm::CampisiTerms t =
        cm::campisi_terms({panel(income, 2, 1), panel(accrued, 2, 1), panel(dirty, 2, 1),
                           panel(duration, 2, 1), panel(dy, 2, 1), panel(rate, 2, 1), shift});
    ASSERT_EQ(t.income.size(), 1u);
    EXPECT_NEAR(t.income[0], 8.2191781e-5, 1e-12);
    EXPECT_DOUBLE_EQ(t.coupon[0], 1e-4);
    EXPECT_DOUBLE_EQ(t.premium_discount[0] + t.coupon[0], t.income[0]);
    EXPECT_DOUBLE_EQ(t.yield_curve[0], -0.004);
    EXPECT_DOUBLE_EQ(t.shift[0], -0.003);
    EXPECT_NEAR(t.twist[0], -0.001, 1e-15);
    EXPECT_NEAR(t.spread[0], -0.001, 1e-15);
    EXPECT_NEAR(t.yield_curve[0] + t.spread[0], -5.0 * 0.001, 1e-15);
}

TEST(CampisiBondTerms, MissingGivesZeroAndAZeroPriceKeepsInfinity) {
    const std::vector<double> income{0, kNaN}, accrued{0, 0.5}, dirty{0, 0.0}, duration{0, kNaN},
        dy{0, 0.001}, rate{0, 0.001}, shift{0, kNaN};
    const cm::CampisiTerms t =
        cm::campisi_terms({panel(income, 2, 1), panel(accrued, 2, 1), panel(dirty, 2, 1),
                           panel(duration, 2, 1), panel(dy, 2, 1), panel(rate, 2, 1), shift});
    EXPECT_EQ(t.income[0], 0.0);
    EXPECT_EQ(t.coupon[0], kInf);
    EXPECT_EQ(t.premium_discount[0], -kInf);
    EXPECT_EQ(t.yield_curve[0], 0.0);
    EXPECT_EQ(t.shift[0], 0.0);
    EXPECT_EQ(t.spread[0], 0.0);
}

TEST(CampisiCurveShift, MeanOfTheTenorsMovesSkippingGaps) {
    const std::vector<double> curve{0.010, 0.020, 0.030,  //
                                    0.011, kNaN,  0.033,  //
                                    kNaN,  kNaN,  kNaN};
    const std::vector<double> s = cm::mean_curve_shift(panel(curve, 3, 3));
    EXPECT_TRUE(std::isnan(s[0]));
    EXPECT_NEAR(s[1], 0.002, 1e-15);
    EXPECT_TRUE(std::isnan(s[2]));
}

TEST(Buckets, WeightedSumsSkipMissingProducts) {
    const std::vector<double> w{0.5, kNaN, 0.0, 0.2}, t{0.01, 0.02, kInf, kNaN};
    EXPECT_EQ(at::weighted_sums(panel(w, 2, 2), panel(t, 2, 2)), (std::vector<double>{0.005, 0.0}));
}

TEST(Buckets, FoldAddsARowIntoALaterOne) {
    std::vector<double> cells{1, 2, 3, 4, 5, 6};
    const std::vector<std::int64_t> into{-1, 2, -1};
    at::fold_rows(cells, 2, into);
    EXPECT_EQ(cells, (std::vector<double>{1, 2, 3, 4, 8, 10}));
}

TEST(Buckets, RenormaliseWithinTheBucket) {
    // Bucket 0 holds 0.2 and 0.6, bucket 1 a bond not held, bucket 2 a bond without a spread.
    const std::vector<double> w{0.2, 0.6, 0.0, 0.2}, d{2.0, 4.0, 7.0, 3.0}, s{0.001, 0.003, 0.5, kNaN};
    const std::vector<std::int32_t> b{0, 0, 1, 2};
    const at::BucketFrames f = at::bucket_averages(panel(w, 1, 4), panel(d, 1, 4), panel(s, 1, 4),
                                                   Panel<const std::int32_t>::row_major(b.data(), 1, 4), 3);
    EXPECT_DOUBLE_EQ(f.weight[0], 0.8);
    EXPECT_DOUBLE_EQ(f.duration[0], 0.25 * 2.0 + 0.75 * 4.0);
    EXPECT_DOUBLE_EQ(f.spread[0], 0.25 * 0.001 + 0.75 * 0.003);
    EXPECT_EQ(f.weight[1], 0.0);
    EXPECT_EQ(f.duration[1], 0.0);
    EXPECT_EQ(f.spread[1], 0.0);
    EXPECT_DOUBLE_EQ(f.duration[2], 3.0);
    EXPECT_EQ(f.spread[2], 0.0);
}
