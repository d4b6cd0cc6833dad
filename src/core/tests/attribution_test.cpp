/*
 * Checks the attribution arithmetic on inputs small enough to work by hand, with dates as rows and
 * classes or holdings as columns. Grid tests keep their cells in a flat vector, view it as a panel
 * through the helpers below, run one step and compare either that vector, changed in place, or a
 * separate output. Much of what they pin is the treatment of missing values, which some steps skip
 * and others pass on to the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/attribution/buckets.hpp"
#include "core/attribution/class_grid.hpp"
#include "core/attribution/holding.hpp"
#include "core/attribution/leverage.hpp"
#include "core/attribution/tracking_risk.hpp"

namespace at = norvane::core::attribution;
using norvane::core::Panel;

namespace {
// NaN is unequal to itself, so a missing result is tested with std::isnan and the vectors compared
// whole hold none.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The column count follows from the size: six cells in three rows make two columns. The rows must
// be nonzero and divide the size. The panel points into the vector, so a step that writes through
// it changes the caller's cells.
Panel<double> grid(std::vector<double>& cells, std::size_t rows) {
    return Panel<double>::row_major(cells.data(), rows, cells.size() / rows);
}
Panel<const double> cgrid(const std::vector<double>& cells, std::size_t rows) {
    return Panel<const double>::row_major(cells.data(), rows, cells.size() / rows);
}
}  // namespace

TEST(ClassGrid, WeightsCarryForwardAndStartAtZero) {
    // Three dates x two classes; the first class lacks its first and middle weights.
    std::vector<double> w{kNaN, 0.5, 0.3, kNaN, kNaN, kNaN};
    // The second class starts at 0.5 and keeps it through both later gaps; the first has nothing
    // to carry on the first date and gets 0.0 there.
    at::carry_weights_forward(grid(w, 3));
    EXPECT_EQ(w, (std::vector<double>{0.0, 0.5, 0.3, 0.5, 0.3, 0.5}));
}

TEST(ClassGrid, UnheldReturnsComeFromTheOtherSidePortfolioFirst) {
    // Classes: held by both, by the benchmark only, by the portfolio only, by neither.
    const std::vector<double> wp{0.5, 0.0, 0.5, 0.0}, wb{0.5, 1.0, 0.0, 0.0};
    std::vector<double> rp{0.01, 0.02, 0.03, 0.04}, rb{0.05, 0.06, 0.07, 0.08};
    // The order shows in the last class, held by neither: the portfolio's 0.04 is replaced by the
    // benchmark's 0.08 first, and the benchmark then takes back that same 0.08. The other order
    // would leave 0.04 on both sides.
    at::substitute_unheld_returns(cgrid(wp, 1), cgrid(wb, 1), grid(rp, 1), grid(rb, 1));
    EXPECT_EQ(rp, (std::vector<double>{0.01, 0.06, 0.03, 0.08}));
    EXPECT_EQ(rb, (std::vector<double>{0.05, 0.06, 0.03, 0.08}));
}

TEST(ClassGrid, ColumnSumsSkipMissingAndMeansOfNothingAreMissing) {
    const std::vector<double> cells{1.0, kNaN, 2.0, kNaN};
    std::vector<double> sums(2), means(2);
    at::column_sums(cgrid(cells, 2), sums);
    at::column_means(cgrid(cells, 2), means);
    EXPECT_EQ(sums, (std::vector<double>{3.0, 0.0}));
    // The mean divides by the two values present. The second column has none, so its sum is 0.0
    // but its mean is NaN.
    EXPECT_DOUBLE_EQ(means[0], 1.5);
    EXPECT_TRUE(std::isnan(means[1]));
}

TEST(Holding, MissingProductsAreSkippedAndLinkedSumsPropagateThem) {
    const std::vector<double> w{0.6, 0.4, 0.5, kNaN}, r{0.02, 0.01, kNaN, 0.03};
    std::vector<double> h(2);
    at::holding_returns(cgrid(w, 2), cgrid(r, 2), h);
    // 0.6 * 0.02 + 0.4 * 0.01 = 0.016. On the second date each product lacks a factor, which
    // leaves an empty sum of 0.0.
    EXPECT_NEAR(h[0], 0.016, 1e-15);
    EXPECT_EQ(h[1], 0.0);
    EXPECT_NEAR(at::linked_sum(std::vector<double>{0.01, 0.02}, std::vector<double>{0.9, 1.1}), 0.031, 1e-15);
    EXPECT_TRUE(std::isnan(at::linked_sum(std::vector<double>{0.01, kNaN}, std::vector<double>{1.0, 1.0})));
}

TEST(Holding, SumsByDateAreCompensatedAndSkipMissing) {
    // Two dates x one column; the first date's values lose 1.0 to rounding when added plainly.
    const std::vector<double> cells{1e16, 1.0, 1.0, kNaN, -1e16, 2.0};
    const std::vector<std::int32_t> date{0, 0, 0, 1, 0, 0};
    // Added plainly, 1e16 absorbs both ones and the first date ends at 2.0 instead of 4.0. Date 1
    // has only a missing value and date 2 no row, and both read 0.0.
    EXPECT_EQ(at::sums_by_date(cells, 1, date, 3), (std::vector<double>{4.0, 0.0, 0.0}));
}

TEST(Holding, LinkedSumsPerGroupInRowOrder) {
    // Rows x two columns: groups 1, 0, 1, none, 1 (the last on no linked date).
    const std::vector<double> cells{1.0, 2.0, 3.0, 4.0, 5.0, kNaN, 7.0, 8.0, 9.0, 10.0};
    const std::vector<std::int64_t> group{1, 0, 1, -1, 1}, date{0, 1, 1, 0, -1};
    const std::vector<double> linking{0.5, 2.0};
    const std::vector<double> got = at::linked_sums(cells, 2, group, date, linking, 2);
    EXPECT_EQ(got[0], 6.0);
    EXPECT_EQ(got[1], 8.0);
    // The last row belongs to this group too, but its date is -1, so its 9.0 adds nothing and the
    // sum is 10.5.
    EXPECT_EQ(got[2], 0.5 * 1.0 + 2.0 * 5.0);
    EXPECT_TRUE(std::isnan(got[3]));  // a missing term stays missing
}

TEST(Leverage, MissingDatesTakeTheNextLaterMultiplierWhenBridged) {
    // The known dates are deliberately unsorted: the next later one has to be found by value, not
    // by position.
    const std::vector<std::int64_t> dates{20, 10, 30};
    const std::vector<double> multipliers{2.0, 1.0, 3.0};
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;
    const auto bridged = [&](std::int64_t from, std::int64_t to) {
        asked.emplace_back(from, to);
        // Refusing the bridge from 25 to 30 drops 25 from the result, although 30 has a
        // multiplier.
        return from != 25;
    };
    const at::FilledMultipliers got =
        at::filled_from_next(dates, multipliers, std::vector<std::int64_t>{15, 25, 5, 31}, bridged);
    EXPECT_EQ(got.dates, (std::vector<std::int64_t>{15, 5}));
    EXPECT_EQ(got.values, (std::vector<double>{2.0, 1.0}));
    // Nothing later than 31: the bridge is not even asked.
    EXPECT_EQ(asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{15, 20}, {25, 30}, {5, 10}}));
}

TEST(Leverage, MultipliersOfRatios) {
    struct Case {
        double ratio, of_ratio, of_date;
    };
    // A ratio of 2 gives 1 / 2. Zero gives 1.0 rather than an infinite multiplier, and infinite
    // ratios give zero.
    for (const Case& c :
         {Case{2.0, 0.5, 0.5}, Case{0.0, 1.0, 1.0}, Case{kInf, 0.0, 0.0}, Case{-kInf, -0.0, -0.0}}) {
        EXPECT_EQ(at::multiplier_of_ratio(c.ratio), c.of_ratio) << c.ratio;
        EXPECT_EQ(at::multiplier_of_date(c.ratio), c.of_date) << c.ratio;
    }
    EXPECT_EQ(at::multiplier_of_date(kNaN), 1.0);
}

TEST(Leverage, TradingAndLeverageAddToReturnLessHolding) {
    std::vector<double> w{0.6, 0.4, 0.6, 0.4};
    at::scale_rows(grid(w, 2), std::vector<double>{0.5, 1.0});
    EXPECT_EQ(w, (std::vector<double>{0.3, 0.2, 0.6, 0.4}));
    const std::vector<double> r{0.016, 0.01}, m{0.5, 1.0}, h{0.008, 0.004};
    std::vector<double> lev(2), trade(2);
    // Each date's two parts add up to r - h: 0.008 + 0.0 on the first, 0.0 + 0.006 on the second,
    // where a multiplier of 1.0 leaves no leverage part.
    at::leverage_and_trading(r, m, h, lev, trade);
    EXPECT_NEAR(lev[0], 0.008, 1e-15);
    EXPECT_NEAR(trade[0], 0.0, 1e-15);
    EXPECT_EQ(lev[1], 0.0);
    EXPECT_NEAR(trade[1], 0.006, 1e-15);
}

TEST(TrackingRisk, SampleStatisticsOverPresentPairs) {
    const std::vector<double> x{1.0, 2.0, 3.0, kNaN}, y{2.0, 4.0, 7.0, 1.0};
    // The squared deviations 1, 0 and 1 are divided by n - 1 = 2. A single value would make that
    // divisor zero, hence the NaN results below.
    EXPECT_DOUBLE_EQ(at::sample_std(x), 1.0);
    // Pairs (1,2), (2,4), (3,7): means 2 and 13/3.
    EXPECT_NEAR(at::sample_cov(x, y), 2.5, 1e-14);
    EXPECT_TRUE(std::isnan(at::sample_std(std::vector<double>{1.0, kNaN})));
    EXPECT_TRUE(std::isnan(at::sample_cov(std::vector<double>{1.0}, std::vector<double>{2.0})));
}

TEST(TrackingRisk, SharesAreCovarianceOverRiskAndMissingWithoutRisk) {
    const std::vector<double> active{0.01, -0.01, 0.02};
    const std::vector<double> terms{0.01, 0.0, -0.01, 0.0, 0.02, 0.0};  // 3 dates x 2 classes
    std::vector<double> out(2);
    const double risk = at::sample_std(active);
    at::risk_shares(active, risk, cgrid(terms, 3), out);
    // The covariance of the active return with itself is its variance, and variance over standard
    // deviation is the standard deviation again.
    EXPECT_NEAR(out[0], risk, 1e-15);  // the first class's terms are the active return itself
    EXPECT_EQ(out[1], 0.0);
    at::risk_shares(std::vector<double>(3, 0.0), 0.0, cgrid(terms, 3), out);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(WeightedSums, ARowsBitsDoNotDependOnColumnsItDoesNotHold) {
    // The same row alone and among other ids' columns (zero weight, missing
    // return) sums to the same bits: each row adds its own products in order.
    const std::vector<double> w{0.1, 0.2, 0.3, 0.15, 0.25};
    const std::vector<double> r{0.013, -0.021, 0.007, 0.019, -0.003};
    std::vector<double> wide_w, wide_r;
    for (std::size_t c = 0; c < w.size(); ++c) {
        // Of the two added columns, one contributes a zero product and the other a NaN product
        // that must be skipped.
        wide_w.insert(wide_w.end(), {w[c], 0.0, 0.0});
        wide_r.insert(wide_r.end(), {r[c], -0.5, kNaN});
    }
    const std::vector<double> narrow = at::weighted_sums(cgrid(w, 1), cgrid(r, 1));
    EXPECT_EQ(at::weighted_sums(cgrid(wide_w, 1), cgrid(wide_r, 1)), narrow);
    // A panel of ones broadcast by zero strides gives the row totals.
    const double one = 1.0;
    // With both strides zero, each cell of the 1 x 5 panel reads the same double, so `one` must
    // outlive it.
    const Panel<const double> ones{&one, 1, w.size(), 0, 0};
    EXPECT_EQ(at::weighted_sums(cgrid(w, 1), ones),
              (std::vector<double>{(((0.1 + 0.2) + 0.3) + 0.15) + 0.25}));
}
