#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

TEST(CampisiDayChanges, EachRowAgainstThePreviousRowOfItsBondInRowOrder) {
    // A row without a bond (-1) has no previous row and is no one's previous row;
    // the dirty prices are the row numbers, so the previous price names the row.
    const std::vector<std::int64_t> bond{0, 0, 1, -1, 0, 1, 2, -1};
    const std::vector<double> dirty{0, 1, 2, 3, 4, 5, 6, 7}, other(8, 1.0);
    const cm::DayChanges c = cm::day_changes(bond, 3, other, other, dirty, other);
    const std::vector<double> want{kNaN, 0, kNaN, kNaN, 1, 2, kNaN, kNaN};
    for (std::size_t r = 0; r < want.size(); ++r)
        EXPECT_TRUE(std::isnan(want[r]) ? std::isnan(c.previous_dirty[r]) : c.previous_dirty[r] == want[r])
            << r;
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
    const std::vector<std::int64_t> bond{0, 0};
    const std::vector<double> ytm{0.03, 0.031}, md{4.0, 3.9}, dirty{101.0, 99.5}, accrued{2.10, 0.05};
    const cm::DayChanges c = cm::day_changes(bond, 1, ytm, md, dirty, accrued);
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
    // Date codes 0, 1, 2 ordered by their keys.
    const std::vector<std::int64_t> bond{0, 0, 0}, date{0, 1, 2}, key{30, 10, 20};
    // A row without a date (code -1) comes first along the dates.
    {
        std::vector<std::int32_t> rating{-1, 1, 0};
        const std::vector<std::int64_t> undated{-1, 0, 1};
        const std::vector<char> kept{1};
        cm::fill_ratings_and_find_downgrades(bond, undated, key, kept, rating, score);
        EXPECT_EQ(rating, (std::vector<std::int32_t>{0, 1, 0}));
    }
    const std::vector<char> gap{0, 1, 0};
    for (const Case& c : cases) {
        std::vector<std::int32_t> rating = c.rating;
        const cm::DowngradeGaps g = cm::downgrade_gaps(bond, 1, gap, rating);
        ASSERT_TRUE(g.any_gap && g.any_kept) << c.name;
        const std::vector<char> down =
            cm::fill_ratings_and_find_downgrades(bond, date, key, g.kept, rating, score);
        EXPECT_EQ(rating, c.filled) << c.name;
        EXPECT_EQ(down[0] != 0, c.downgraded) << c.name;
    }
    // Without a gap, or without any rating, no bond is kept.
    const std::vector<std::int32_t> unrated{-1, -1, -1};
    EXPECT_FALSE(cm::downgrade_gaps(bond, 1, gap, unrated).any_kept);
    EXPECT_FALSE(cm::downgrade_gaps(bond, 1, std::vector<char>{0, 0, 0}, cases[0].rating).any_gap);
}

TEST(CampisiDowngrade, BondsWhoseRowsInterleaveAreFilledEachAlongItsOwnDates) {
    // Rows of bonds 0 and 1 taken in turns (dates 0, 1, 2 each; bond 1's given backwards);
    // only bond 1 is kept, so bond 0's gap stays.
    const std::vector<std::int64_t> bond{0, 1, 0, 1, 0, 1}, date{0, 2, 1, 1, 2, 0}, key{10, 20, 30};
    const std::vector<double> score{300, 200};  // 0 "AAA", 1 "AA"
    std::vector<std::int32_t> rating{0, -1, -1, 1, 0, 0};
    const std::vector<char> kept{0, 1};
    const std::vector<char> down = cm::fill_ratings_and_find_downgrades(bond, date, key, kept, rating, score);
    EXPECT_EQ(rating, (std::vector<std::int32_t>{0, 1, -1, 1, 0, 0}));
    EXPECT_EQ(down, (std::vector<char>{0, 1}));
}

TEST(CampisiTreasuryRates, TheDaysCurveAtEachRowsMaturity) {
    const std::vector<double> tenors{1.0, 5.0}, curve{0.02, 0.03,  //
                                                      0.025, 0.035};
    // Days 0 and 1 read curve rows 0 and 1; day 2 has no curve.
    const std::vector<std::int32_t> curve_row{0, 1, -1};
    const std::vector<norvane::core::curves::LinearCurve> by_day =
        cm::day_curves(panel(curve, 2, 2), tenors, curve_row);
    const std::vector<std::int64_t> day{0, 1, 1, -1, 0, 2};
    const std::vector<double> maturity{3.0, 7.0, kNaN, 3.0, 0.0, 3.0};
    const std::vector<double> r = cm::rates_at_maturity(by_day, day, maturity);
    EXPECT_DOUBLE_EQ(r[0], 0.025);
    EXPECT_DOUBLE_EQ(r[1], 0.04);  // extrapolated past the longest tenor
    EXPECT_TRUE(std::isnan(r[2]) && std::isnan(r[3]) && std::isnan(r[5]));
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

namespace {
std::vector<std::uint64_t> bits(std::span<const double> v) {
    std::vector<std::uint64_t> out;
    for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}
}  // namespace

TEST(CampisiHeldTerms, TheTermsOfTheRowsFoldedAndWeightedAsTheGridWouldGiveThem) {
    // Three bonds on five calendar days (term days 2..4), rows bond by bond. Bond 0
    // misses day 3 (so day 4 has no rate the day before), bond 1 has no rows, bond 2
    // has a zero price on day 2 (an infinite coupon return).
    const std::int32_t _ = -1;
    const std::vector<std::int32_t> row{0, _, 4,  //
                                        1, _, 5,  //
                                        2, _, 6,  //
                                        _, _, 7,  //
                                        3, _, 8};
    const std::vector<double> ytm{0.03, 0.031, 0.032, 0.033, 0.02, 0.021, 0.022, 0.023, 0.024},
        accrued{kNaN, 0.01, 0.011, 0.012, kNaN, 0.02, 0.5, 0.01, 0.01},
        dirty{kNaN, 100.0, 100.1, 100.2, kNaN, 99.0, 0.0, 99.5, 99.6},
        duration{kNaN, 4.0, 3.99, 3.98, kNaN, 7.0, 6.99, 6.98, 6.97},
        dy{kNaN, 0.001, 0.001, -0.002, kNaN, 0.0005, 0.001, kNaN, 0.002},
        maturity{3.0, 2.99, 2.98, 2.97, 7.0, 6.99, kNaN, 6.97, 6.96},
        fraction{kNaN, 1 / 365.0, 3 / 365.0, 1 / 365.0, 1 / 365.0},
        shift{kNaN, 0.0001, kNaN, -0.0002, 0.0003};
    // A curve a day (its level moving); day 3's has a single point, which reads NaN.
    const std::vector<double> tenors{1.0, 5.0, 10.0}, one_point{2.0}, one_rate{0.02};
    std::vector<norvane::core::curves::LinearCurve> curve;
    for (double level : {0.02, 0.021, 0.0205, 0.0, 0.022}) {
        const std::vector<double> y{level, level + 0.005, level + 0.008};
        curve.emplace_back(
            level == 0.0 ? std::span<const double>(one_point) : std::span<const double>(tenors),
            level == 0.0 ? std::span<const double>(one_rate) : std::span<const double>(y));
    }
    const std::vector<std::int64_t> bond{0, 1, 2};

    struct Case {
        const char* what;
        std::vector<std::int64_t> into;
        std::vector<char> zero;               // rows whose missing values read 0
        std::vector<cm::PaidOutTerm> paid{};  // bond-days that end in final payments
    };
    for (const Case& c : std::vector<Case>{
             {"nothing folded", {-1, -1, -1}, {}},
             {"day 3 into day 4", {-1, 2, -1}, {}},
             {"bond 2 downgraded", {-1, -1, -1}, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
             // Bond 0 has no row on day 3: its payments stand there, then go into day 4 with it.
             {"bond 0 paid out on day 3, folded into day 4", {-1, 2, -1}, {}, {{1, 0, 0.0031, 0.0011}}},
             {"bond 2 paid out on day 2 in place of its row", {-1, -1, -1}, {}, {{0, 2, -0.0004, kNaN}}}}) {
        const cm::CampisiRows in{Panel<const std::int32_t>::row_major(row.data(), 5, 3),
                                 bond,
                                 ytm,
                                 accrued,
                                 dirty,
                                 duration,
                                 dy,
                                 maturity,
                                 curve,
                                 fraction,
                                 shift,
                                 c.zero,
                                 c.paid};
        const auto read = [&](const std::vector<double>& v, std::size_t i) {
            return !c.zero.empty() && c.zero[i] && std::isnan(v[i]) ? 0.0 : v[i];
        };
        // The same days laid out as a grid (its row 0 is calendar day 1).
        std::vector<double> rate(maturity.size(), kNaN);
        for (std::size_t d = 0; d < 5; ++d)
            for (std::size_t k = 0; k < 3; ++k)
                if (const std::int32_t r = row[d * 3 + k]; r >= 0)
                    rate[static_cast<std::size_t>(r)] = curve[d](read(maturity, static_cast<std::size_t>(r)));
        std::vector<double> g_static(4 * 3, kNaN), g_accrued(12, kNaN), g_dirty(12, kNaN),
            g_duration(12, kNaN), g_dy(12, kNaN), g_rate(12, kNaN);
        for (std::size_t d = 1; d < 5; ++d)
            for (std::size_t k = 0; k < 3; ++k) {
                const std::int32_t r = row[d * 3 + k], before = row[(d - 1) * 3 + k];
                const double here = r < 0 ? kNaN : rate[static_cast<std::size_t>(r)];
                g_rate[(d - 1) * 3 + k] = here - (before < 0 ? kNaN : rate[static_cast<std::size_t>(before)]);
                if (r < 0) continue;
                const auto i = static_cast<std::size_t>(r);
                g_static[(d - 1) * 3 + k] = read(ytm, i) * fraction[d];
                g_accrued[(d - 1) * 3 + k] = read(accrued, i);
                g_dirty[(d - 1) * 3 + k] = read(dirty, i);
                g_duration[(d - 1) * 3 + k] = read(duration, i);
                g_dy[(d - 1) * 3 + k] = read(dy, i);
            }
        const std::vector<double> g_shift(shift.begin() + 1, shift.end());
        cm::CampisiTerms folded =
            cm::campisi_terms({panel(g_static, 4, 3), panel(g_accrued, 4, 3), panel(g_dirty, 4, 3),
                               panel(g_duration, 4, 3), panel(g_dy, 4, 3), panel(g_rate, 4, 3), g_shift});

        // Held bonds 2 and 0 (in that order), a column without a term column; no weights on term day 0.
        const std::vector<double> weight{0.6,  0.5, 0.4,  //
                                         kNaN, 0.3, 0.2};
        const std::vector<std::int32_t> column{2, -1, 0};
        const std::vector<std::int64_t> weight_row{-1, 0, 1};
        const cm::HeldTerms held = cm::held_terms(in, {panel(weight, 2, 3), column, weight_row, c.into});

        // A paid-out day's terms: the whole return is income, the coupon its own, the rest premium.
        for (const cm::PaidOutTerm& p : c.paid) {
            const double income = p.income, coupon = std::isnan(p.coupon) ? 0.0 : p.coupon;
            const double booked[] = {income, coupon, income - coupon, 0, 0, 0, 0};
            const auto terms = folded.parts();
            for (std::size_t k = 0; k < 7; ++k) (*terms[k])[p.day * 3 + p.column] = booked[k];
        }
        std::vector<Panel<const double>> parts;
        for (cm::Cells* t : {&folded.income, &folded.coupon, &folded.premium_discount, &folded.yield_curve,
                             &folded.shift, &folded.twist, &folded.spread}) {
            at::fold_rows(*t, 3, c.into);
            parts.push_back(Panel<const double>::row_major(t->data(), 3, 3));
        }
        std::vector<std::int64_t> term_row{0, 1, 2};
        for (std::size_t e = 0; e < 3; ++e)
            if (c.into[e] >= 0) term_row[e] = -1;  // a folded day has no sums of its own
        const std::vector<double> want =
            at::weighted_term_sums(panel(weight, 2, 3), parts, weight_row, term_row, column);
        EXPECT_EQ(bits(held.sums), bits(want)) << c.what;
        EXPECT_EQ(bits(held.spread), bits(folded.spread)) << c.what;
    }
}

TEST(Buckets, WeightedTermSumsAreTheWeightedSumsOfEachTerm) {
    const std::vector<double> w{0.5, kNaN, 0.25, 0.0, 0.2, 0.3}, a{0.01, 0.02, kInf, kNaN},
        b{-0.0, 1.0, 2.0, 3.0};
    // Weight rows 1 and 0 against term rows 0 and 1; holding column 1 has no term column.
    const std::vector<std::int64_t> weight_row{1, 0, -1}, term_row{0, 1, 1};
    const std::vector<std::int32_t> column{1, -1, 0};
    const std::vector<Panel<const double>> terms{panel(a, 2, 2), panel(b, 2, 2)};
    const std::vector<double> s = at::weighted_term_sums(panel(w, 2, 3), terms, weight_row, term_row, column);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::vector<double>& t = k == 0 ? a : b;
        for (std::size_t u = 0; u < 2; ++u) {
            std::vector<double> wr, tr;
            for (std::size_t c = 0; c < 3; ++c) {
                wr.push_back(w[static_cast<std::size_t>(weight_row[u]) * 3 + c]);
                tr.push_back(
                    column[c] < 0
                        ? kNaN
                        : t[static_cast<std::size_t>(term_row[u]) * 2 + static_cast<std::size_t>(column[c])]);
            }
            EXPECT_EQ(std::bit_cast<std::uint64_t>(s[u * 2 + k]),
                      std::bit_cast<std::uint64_t>(at::weighted_sums(panel(wr, 1, 3), panel(tr, 1, 3))[0]));
        }
        EXPECT_EQ(s[2 * 2 + k], 0.0);  // no weight row
    }
}
