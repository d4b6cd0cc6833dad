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

TEST(CampisiDayChanges, ChangesSinceThePreviousRowAndTheCouponReset) {
    // Rows 0 and 1 of one bond; the accrued interest falls from 2.10 to 0.05: a coupon paid.
    const std::vector<std::int64_t> previous{-1, 0};
    const std::vector<double> ytm{0.03, 0.031}, md{4.0, 3.9}, dirty{101.0, 99.5}, accrued{2.10, 0.05};
    const cm::DayChanges c = cm::day_changes(previous, ytm, md, dirty, accrued);
    EXPECT_TRUE(std::isnan(c.accrued_change[0]) && std::isnan(c.delta_ytm[0]) &&
                std::isnan(c.previous_dirty[0]));
    EXPECT_EQ(c.accrued_change[1], 0.05);
    EXPECT_EQ(c.delta_ytm[1], 0.031 - 0.03);
    EXPECT_EQ(c.previous_dirty[1], 101.0);
    EXPECT_EQ(c.previous_duration[1], 4.0);
}

TEST(CampisiDowngrade, GapsRatingsFilledAlongTheDatesAndTheFirstDateAsReference) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> rating;  // one bond, three dates given out of order: 2, 0, 1
        std::vector<std::int32_t> filled;
        bool downgraded;
    };
    // Rating codes scored: 0 "AAA" 300, 1 "AA" 200, 2 "AA+" 250, 3 "无评级" -2.
    const std::vector<double> score{300, 200, 250, -2};
    const std::vector<Case> cases{
        {"lowered, then back", {0, 0, 1}, {0, 0, 1}, true},   // dates: AAA, AA, AAA
        {"raised only", {2, 1, 0}, {2, 1, 0}, false},         // AA, AAA, AA+
        {"filled both ways", {-1, -1, 1}, {1, 1, 1}, false},  // -, AA, -
        {"no rating before a letter", {0, 3, -1}, {0, 3, 3}, true},
    };
    const std::vector<std::int64_t> bond{0, 0, 0}, date{30, 10, 20};
    const std::vector<char> gap{0, 1, 0};
    for (const Case& c : cases) {
        std::vector<std::int32_t> rating = c.rating;
        const cm::DowngradeGaps g = cm::downgrade_gaps(bond, 1, gap, rating);
        ASSERT_TRUE(g.any_gap && g.any_kept) << c.name;
        const std::vector<char> down =
            cm::fill_ratings_and_find_downgrades(bond, date, g.kept, rating, score);
        EXPECT_EQ(rating, c.filled) << c.name;
        EXPECT_EQ(down[0] != 0, c.downgraded) << c.name;
    }
    // Without a gap, or without any rating, no bond is kept.
    const std::vector<std::int32_t> unrated{-1, -1, -1};
    EXPECT_FALSE(cm::downgrade_gaps(bond, 1, gap, unrated).any_kept);
    EXPECT_FALSE(cm::downgrade_gaps(bond, 1, std::vector<char>{0, 0, 0}, cases[0].rating).any_gap);
}

TEST(CampisiTreasuryRates, TheDaysCurveAtEachRowsMaturity) {
    const std::vector<double> tenors{1.0, 5.0}, curve{0.02, 0.03,  //
                                                      0.025, 0.035};
    const std::vector<std::int64_t> row_curve{0, 1, 1, -1, 0};
    const std::vector<double> maturity{3.0, 7.0, kNaN, 3.0, 0.0};
    const std::vector<double> r = cm::rates_at_maturity(panel(curve, 2, 2), tenors, row_curve, maturity);
    EXPECT_DOUBLE_EQ(r[0], 0.025);
    EXPECT_DOUBLE_EQ(r[1], 0.04);  // extrapolated past the longest tenor
    EXPECT_TRUE(std::isnan(r[2]) && std::isnan(r[3]));
    EXPECT_DOUBLE_EQ(r[4], 0.0175);  // and below the shortest
}

TEST(Buckets, ColumnsInTheOrderFirstMetSortedWithinADate) {
    // Label codes 0..3 rank 2, 0, 3, 1 among them sorted.
    const std::vector<std::int32_t> rank{2, 0, 3, 1};
    const std::vector<std::int32_t> codes{0, 1, -1,  //
                                          2, 0, 3};
    const at::BucketColumns bc =
        at::bucket_columns(Panel<const std::int32_t>::row_major(codes.data(), 2, 3), rank);
    EXPECT_EQ(bc.label, (std::vector<std::int32_t>{1, 0, 3, 2}));
    EXPECT_EQ(bc.cell, (std::vector<std::int32_t>{1, 0, -1, 3, 1, 2}));
}
