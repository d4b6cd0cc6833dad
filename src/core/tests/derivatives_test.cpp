/*
 * Checks the arithmetic that splits price returns into a residual and an underlying part, sums
 * weights and weighted returns per side, and turns a hedge ratio into coefficients. Apart from the
 * coefficients, results go into buffers sized by the caller; a split has one row fewer than the
 * prices, since a return needs two. Rows with a code of -1 or a NaN weight add nothing to the
 * sums, whereas a NaN hedge ratio does reach the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/derivatives/basis.hpp"
#include "core/derivatives/hedge_ratio.hpp"

namespace dv = norvane::core::derivatives;
using norvane::core::Panel;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Both parts are divided by the earlier future price, not by the index: the basis goes 1, 2, 0.5,
// giving 1 / 100 and then -1.5 / 102. With that common divisor the two add up to the future's own
// return.
TEST(Basis, FutureReturnSplitsIntoBasisAndUnderlyingChange) {
    // Future 100, 102, 101 on an index 99, 100, 100.5.
    const std::vector<double> f{100.0, 102.0, 101.0}, i{99.0, 100.0, 100.5};
    std::vector<double> res(2), und(2);
    const std::vector<std::size_t> col{0};
    const std::vector<dv::Quote> quote{dv::Quote::kUnderlyingScale};
    dv::split_price_returns(
        Panel<const double>::row_major(f.data(), 3, 1), Panel<const double>::row_major(i.data(), 3, 1), col,
        quote, Panel<double>::row_major(res.data(), 2, 1), Panel<double>::row_major(und.data(), 2, 1));
    EXPECT_NEAR(res[0], 0.01, 1e-15);
    EXPECT_NEAR(res[1], -1.5 / 102.0, 1e-15);
    EXPECT_NEAR(und[0], 0.01, 1e-15);
    EXPECT_NEAR(und[1], 0.5 / 102.0, 1e-15);
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(res[t] + und[t], f[t + 1] / f[t] - 1.0, 1e-15);
}

TEST(Basis, FundOnItsOwnScaleSplitsIntoTrackingAndTheIndexReturn) {
    // Columns: a fund at a thousandth of its index, and a future on the same
    // index beside it, whose split must not change.
    const std::vector<double> prices{3.10, 3105.0,  //
                                     3.13, 3128.0,  //
                                     3.12, 3117.0};
    const std::vector<double> index{3100.0, 3131.0, 3115.0};
    std::vector<double> res(4), und(4);
    const std::vector<std::size_t> col{0, 0};
    const std::vector<dv::Quote> quote{dv::Quote::kOwnScale, dv::Quote::kUnderlyingScale};
    dv::split_price_returns(Panel<const double>::row_major(prices.data(), 3, 2),
                            Panel<const double>::row_major(index.data(), 3, 1), col, quote,
                            Panel<double>::row_major(res.data(), 2, 2),
                            Panel<double>::row_major(und.data(), 2, 2));
    for (int t = 0; t < 2; ++t) {
        const double fund = prices[2 * (t + 1)] / prices[2 * t] - 1.0;
        const double own = index[t + 1] / index[t] - 1.0;
        EXPECT_NEAR(und[2 * t], own, 1e-15);
        EXPECT_NEAR(res[2 * t], fund - own, 1e-15);
        EXPECT_LT(std::fabs(res[2 * t]), 0.005);  // a tracking error, not a thousand index points
        const double f0 = prices[2 * t + 1], f1 = prices[2 * (t + 1) + 1];
        // Compared exactly, so this expression must keep its order of operations; an algebraically
        // equal form could round differently.
        EXPECT_EQ(res[2 * t + 1], ((f1 - index[t + 1]) - (f0 - index[t])) / f0);
        EXPECT_EQ(und[2 * t + 1], (index[t + 1] - index[t]) / f0);
    }
}

// On date 0, 0.5 x 0.02 goes to the long side and -0.5 x -0.01 = 0.005 to the short side. Date 1
// has only rows that must be left out; 0 x inf would be NaN if multiplied.
TEST(Basis, SidesSumWeightedReturnsAndSkipWhatIsMissing) {
    // returns grid 1 x 3; rows: long 0.5, a zero weight (long), short -0.5, a
    // row without a return, a NaN weight, and 0 x inf.
    const std::vector<double> r{0.02, -0.01, kInf};
    const std::vector<std::int64_t> date{0, 0, 0, 1, 1, 1}, row{0, 0, 0, -1, 0, 0}, col{0, 1, 1, 0, 0, 2};
    const std::vector<double> w{0.5, 0.0, -0.5, 0.3, kNaN, 0.0};
    std::vector<double> lg(2), sh(2);
    dv::side_returns({date, row, col, w}, Panel<const double>::row_major(r.data(), 1, 3), lg, sh);
    EXPECT_DOUBLE_EQ(lg[0], 0.01);
    EXPECT_DOUBLE_EQ(sh[0], 0.005);
    EXPECT_EQ(lg[1], 0.0);
    EXPECT_EQ(sh[1], 0.0);
}

TEST(Basis, WeightedCellsExistOnlyWhereBothSidesDo) {
    const std::vector<double> w{-0.5, 0.0}, r{0.01, kInf};
    // Filled with 7 so that a cell left unwritten fails the zero checks.
    std::vector<double> out(4, 7.0);
    // Grid rows: both sides, weight only; columns: both sides, return only.
    const std::vector<std::int64_t> w_row{0, 0}, r_row{0, -1}, w_col{0, -1}, r_col{0, 1};
    dv::weighted_cells(Panel<const double>::row_major(w.data(), 1, 2),
                       Panel<const double>::row_major(r.data(), 1, 2), w_row, r_row, w_col, r_col,
                       Panel<double>::row_major(out.data(), 2, 2));
    EXPECT_DOUBLE_EQ(out[0], -0.005);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 0.0);
}

// Above 1 the long alpha is 1 / ratio and market timing takes the rest: 1.25 gives 0.8 and 0.2. Up
// to 1 the short alpha is the ratio itself, so 0.75 leaves 0.25.
TEST(HedgeRatio, CoefficientsFollowTheLargerSide) {
    struct Case {
        double ratio, la, lmt, sa, smt;
    };
    for (const Case& c : {Case{1.25, 0.8, 0.2, 1.0, 0.0}, Case{0.75, 1.0, 0.0, 0.75, 0.25},
                          Case{1.0, 1.0, 0.0, 1.0, 0.0}, Case{kInf, 0.0, 1.0, 1.0, 0.0}}) {
        const auto k = dv::hedge_coefficients(c.ratio);
        EXPECT_NEAR(k.long_alpha, c.la, 1e-15) << c.ratio;
        EXPECT_NEAR(k.long_market_timing, c.lmt, 1e-15) << c.ratio;
        EXPECT_NEAR(k.short_alpha, c.sa, 1e-15) << c.ratio;
        EXPECT_NEAR(k.short_market_timing, c.smt, 1e-15) << c.ratio;
    }
    const auto undefined = dv::hedge_coefficients(kNaN);
    EXPECT_EQ(undefined.long_alpha, 1.0);
    EXPECT_EQ(undefined.long_market_timing, 0.0);
    EXPECT_TRUE(std::isnan(undefined.short_alpha) && std::isnan(undefined.short_market_timing));
}

TEST(HedgeRatio, SideWeightsSplitBySign) {
    // The last row has no date and the NaN on date 1 has no sign, so neither side takes them; the
    // short side keeps its minus sign.
    const std::vector<std::int64_t> date{0, 0, 0, 1, -1};
    const std::vector<double> w{1.0, -0.8, 0.0, kNaN, 5.0};
    std::vector<double> lg(2), sh(2);
    dv::side_weights(date, w, lg, sh);
    EXPECT_EQ(lg[0], 1.0);
    EXPECT_EQ(sh[0], -0.8);
    EXPECT_EQ(lg[1], 0.0);
    EXPECT_EQ(sh[1], 0.0);
}
