/*
 * Checks the split of a bond's daily clean return into factor terms, from repricing one bond to
 * filling a day's panel of columns. The first group of tests reprices payments with model_prices,
 * which turns curve moves into a carry price and a change price, and compares both with direct
 * calls to price_at_yield. The second group feeds such prices, with accrued interest, exposures
 * and a spot curve move, through a small column fixture into factor_terms and tests the sums that
 * must hold between the columns. Missing input shows as NaN in the columns that depend on it, and
 * a bond paid out in full goes through paid_out_terms instead.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/bonds/factor_terms.hpp"
#include "core/bonds/pricing.hpp"

namespace bonds = norvane::core::bonds;
using norvane::core::Panel;
using norvane::core::curves::LinearCurve;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the points by value so that a test can write them as braced lists. The x values may come
// in either order: one test passes 5 before 1.
LinearCurve curve(std::vector<double> x, std::vector<double> y) {
    return LinearCurve(x, y);
}

// A 3-year 3% semi-annual bond seen 0.2 years after a coupon.
struct Bond {
    // Half-year steps from the next coupon, which lies 0.5 - 0.2 = 0.3 years ahead.
    std::vector<double> tenors{0.3, 0.8, 1.3, 1.8, 2.3, 2.8};
    // Half of the 3% coupon on 100 each time, with the principal added to the last payment.
    std::vector<double> amounts{1.5, 1.5, 1.5, 1.5, 1.5, 101.5};
    double ytm = 0.028;

    // The price at the bond's own yield. It serves both as the valuation given to model_prices and
    // as the expected result when no curve moves.
    double dirty(std::optional<double> f = 2.0) const {
        return norvane::core::bonds::price_at_yield(tenors, amounts, ytm, f);
    }
    // Sets the previous time to maturity to 2.8, the last tenor, so a current_ttm below it is the
    // step the bond rolls down the issuer curve. The valuation is the dirty price at the same
    // frequency, which keeps the adjust ratio at 1 unless a test replaces the amounts.
    bonds::Repricing repricing(double current_ttm, std::optional<double> f = 2.0) const {
        return {tenors, amounts, f, ytm, 2.8, current_ttm, dirty(f)};
    }
};

}  // namespace

// A flat issuer curve gives no roll between 2.8 and 2.79 years, and the same treasury curve twice
// gives no shift, so both prices stay at the previous yield and must return the valuation.
TEST(ModelPrices, PreviousYieldRepricesTheValuationWhateverTheAmountsScale) {
    Bond b;
    const LinearCurve flat = curve({1.0, 5.0}, {0.025, 0.025});
    // Amounts per 1 of face, valuation per 100: the adjust ratio rescales.
    std::vector<double> small(b.amounts);
    // Cuts the price of the payments to a hundredth of the valuation, so the ratio has to come out
    // at 100 for the expectations below to hold.
    for (double& a : small) a /= 100.0;
    bonds::Repricing r = b.repricing(2.79);
    r.amounts = small;
    const bonds::ModelPrices p = bonds::model_prices(r, flat, flat, flat);
    EXPECT_NEAR(p.carry, b.dirty(), 1e-10);
    EXPECT_NEAR(p.change, b.dirty(), 1e-10);
}

// The issuer curve rises 0.0025 a year, so 0.01 years of roll takes the yield from 0.028 to
// 0.027975 and lifts the carry price. The treasury curves at 2.79 years read 0.02525125 now and
// 0.024475 before, so the change price uses a yield higher by 0.00077625 and falls.
TEST(ModelPrices, CarryRollsDownTheIssuerCurveAndChangeShiftsWithTheTreasuryCurve) {
    Bond b;
    const LinearCurve issuer = curve({5.0, 1.0}, {0.035, 0.025});  // unsorted points
    const LinearCurve before = curve({1.0, 5.0}, {0.02, 0.03});
    const LinearCurve now = curve({1.0, 5.0}, {0.021, 0.0305});
    const double t = 2.79;
    const bonds::ModelPrices p = bonds::model_prices(b.repricing(t), issuer, now, before);
    const double rolled = b.ytm + (issuer(t) - issuer(2.8));
    // Both treasury curves are read at the current time to maturity. Reading the earlier one at
    // 2.8 would mix some roll into the shift.
    const double shifted = b.ytm + (now(t) - before(t));
    EXPECT_DOUBLE_EQ(p.carry, norvane::core::bonds::price_at_yield(b.tenors, b.amounts, rolled, 2.0));
    EXPECT_DOUBLE_EQ(p.change, norvane::core::bonds::price_at_yield(b.tenors, b.amounts, shifted, 2.0));
    EXPECT_GT(p.carry, b.dirty());  // a lower yield one step down an upward curve
    EXPECT_LT(p.change, b.dirty());
}

// The tolerance is relative to the result, so it stays equally strict for 2 payments and for 60.
TEST(ModelPrices, AgreeWithThePowerPerPaymentPricing) {
    // Up to 60 semi-annual payments at yields from -1% to 15%.
    for (int payments : {2, 7, 60})
        for (double y : {-0.01, 0.0, 0.025, 0.15}) {
            std::vector<double> t, a;
            for (int i = 0; i < payments; ++i) {
                // The first tenor is no multiple of the half-year period, so the discount
                // exponents are not whole numbers.
                t.push_back(0.137 + 0.5 * i);
                a.push_back(i + 1 == payments ? 102.1 : 2.1);
            }
            const LinearCurve flat = curve({0.0, 40.0}, {0.03, 0.03});
            // The treasury curve moves by y from 3%, so the payments are repriced at yields
            // between 2% and 18%.
            const LinearCurve up = curve({0.0, 40.0}, {0.03 + y, 0.03 + y});
            // Equal times to maturity leave no roll, and a valuation of 1 makes the change price
            // the plain ratio moved / base.
            const bonds::Repricing r{t, a, 2.0, 0.03, 1.0, 1.0, 1.0};
            const double base = norvane::core::bonds::price_at_yield(t, a, 0.03, 2.0);
            const double moved = norvane::core::bonds::price_at_yield(t, a, 0.03 + y, 2.0);
            EXPECT_NEAR(bonds::model_prices(r, flat, up, flat).change, moved / base, 1e-14 * moved / base);
        }
}

// At 3% twice a year the payments give 1.5 / 1.015 + 101.5 / 1.015^2 = 100. With annual
// compounding they give 1.5 / 1.03^0.5 + 101.5 / 1.03 = 100.0217, which is the result expected for
// both an absent frequency and a frequency of 0.
TEST(ModelPrices, CompoundingFollowsTheFrequency) {
    const std::vector<double> t{0.5, 1.0}, a{1.5, 101.5};
    const LinearCurve flat = curve({0.0, 1.0}, {0.03, 0.03});
    struct Case {
        std::optional<double> frequency;
        double unscaled;  // the model price before scaling to the valuation's 100
    };
    // Frequency 0 with several payments (an amortising zero-coupon bond)
    // compounds annually instead of failing the day.
    for (const Case c : {Case{2.0, 100.0000}, Case{std::nullopt, 100.0217}, Case{0.0, 100.0217}}) {
        const bonds::Repricing r{t, a, c.frequency, 0.03, 1.0, 1.0, 100.0};
        // Raise the yield by 1bp through the treasury curve and compare with the direct price.
        const LinearCurve now = curve({0.0, 1.0}, {0.0301, 0.0301});
        const bonds::ModelPrices p = bonds::model_prices(r, flat, now, flat);
        // price_at_yield returns NaN for several payments at frequency 0, so the direct price
        // needs the absent frequency that model_prices is expected to fall back to.
        const auto f = c.frequency == 0.0 ? std::nullopt : c.frequency;
        const double direct = norvane::core::bonds::price_at_yield(t, a, 0.03, f);
        EXPECT_NEAR(direct, c.unscaled, 5e-5);
        EXPECT_NEAR(p.carry, 100.0, 1e-12);
        // The shift is written as 0.0301 - 0.03, not as 0.0001, so that it carries the same
        // rounding as the difference of the two curves.
        EXPECT_DOUBLE_EQ(p.change, norvane::core::bonds::price_at_yield(t, a, 0.03 + (0.0301 - 0.03), f) *
                                       (100.0 / direct));
    }
}

namespace {

// One day's columns, with one entry per bond. krd holds eight values per bond, bond after bond,
// and the length of has_exposure sets the number of rows, so the other columns must match it.
struct Day {
    std::vector<double> carry, change, prev_ai, prev_clean, prev_dirty, cur_clean, principal, krd, convexity;
    std::vector<char> has_exposure;
    std::vector<double> out;

    bonds::DayRows rows() const {
        return {carry,      change,
                prev_ai,    prev_clean,
                prev_dirty, cur_clean,
                principal,  Panel<const double>::row_major(krd.data(), has_exposure.size(), 8),
                convexity,  has_exposure};
    }
    // The returned panel is built on the storage of out, so it has to be read before the next run
    // or before the Day is assigned anew.
    Panel<double> run(const std::array<double, 8>& spot_change, double mean) {
        // Starts each cell at -1 so that one left unwritten differs from a computed term and from
        // the NaN that stands for a missing one.
        out.assign(has_exposure.size() * bonds::kTermCount, -1.0);
        auto p = Panel<double>::row_major(out.data(), has_exposure.size(), bonds::kTermCount);
        bonds::factor_terms(rows(), spot_change, mean, p);
        return p;
    }
};

// The previous dirty price is 100.2 + 0.8 = 101.0, the base of the returns, and the key rate
// durations sum to 2.26. Tests change single columns of this bond to make a value missing.
Day one_bond() {
    Day d;
    d.carry = {101.02};
    d.change = {100.90};
    d.prev_ai = {0.8};
    d.prev_clean = {100.2};
    d.prev_dirty = {101.0};
    d.cur_clean = {99.5};
    d.principal = {0.6};
    d.krd = {0.01, 0.05, 0.2, 1.1, 0.9, 0.0, 0.0, 0.0};
    d.convexity = {4.5};
    d.has_exposure = {1};
    return d;
}

}  // namespace

// In units of 1/101 the clean return is 99.5 + 0.6 - 100.2 = -0.1. Carry takes 100.22 - 100.2 =
// 0.02 and the interest rate term 100.10 - 100.22 = -0.12, which leaves about 0 for the spread.
// The change term is the last two together, -0.12.
TEST(FactorTerms, PriceTermsAddUpToTheCleanReturnWithRepayments) {
    Day d = one_bond();
    const Panel<double> p = d.run({}, 0.0);
    const double clean_return = (99.5 + 0.6 - 100.2) / 101.0;
    EXPECT_NEAR(p(0, bonds::kCarry) + p(0, bonds::kInterestRate) + p(0, bonds::kSpread), clean_return, 1e-15);
    EXPECT_NEAR(p(0, bonds::kChange), p(0, bonds::kInterestRate) + p(0, bonds::kSpread), 1e-15);
    EXPECT_DOUBLE_EQ(p(0, bonds::kCarry), ((101.02 - 0.8) - 100.2) / 101.0);
    EXPECT_DOUBLE_EQ(p(0, bonds::kInterestRate), ((100.90 - 0.8) - (101.02 - 0.8)) / 101.0);
}

// For the 10bp rise the duration term is -0.001 x 2.26 = -0.00226 and the convexity term 4.5 x
// 0.001^2 / 2 = 0.00000225. The interest rate term of -0.12 / 101 comes from the prices and does
// not depend on this move, so the higher-order term takes up the difference, about 0.00107.
TEST(FactorTerms, KeyRateTermsOfASpotCurveMove) {
    struct Case {
        const char* name;
        double d;
    };
    for (const Case c : {Case{"unchanged", 0.0}, Case{"up 10bp", 0.001}, Case{"down 25bp", -0.0025}}) {
        SCOPED_TRACE(c.name);
        Day day = one_bond();
        std::array<double, 8> change;
        change.fill(c.d);
        const Panel<double> p = day.run(change, c.d);
        double sum_krd = 0.0;
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_DOUBLE_EQ(p(0, bonds::kKeyRate0 + k), -day.krd[k] * c.d);
            sum_krd += day.krd[k];
        }
        EXPECT_NEAR(p(0, bonds::kDuration), -c.d * sum_krd, 1e-18);
        EXPECT_DOUBLE_EQ(p(0, bonds::kConvexity), 4.5 * c.d * c.d / 2.0);
        EXPECT_DOUBLE_EQ(p(0, bonds::kHigherOrder),
                         p(0, bonds::kInterestRate) - p(0, bonds::kDuration) - p(0, bonds::kConvexity));
        // With no move the duration and convexity terms are zero, so the higher-order term must
        // equal the interest rate term exactly.
        if (c.d == 0.0) {
            EXPECT_EQ(p(0, bonds::kHigherOrder), p(0, bonds::kInterestRate));
        }
    }
}

// The higher-order term needs both sources, the price-based interest rate term and the exposures,
// so it is missing in either case.
TEST(FactorTerms, UnpricedBondsKeepExposureTermsAndBondsWithoutExposuresKeepPriceTerms) {
    Day d = one_bond();
    d.carry = {kNaN};  // no cash flow
    d.change = {kNaN};
    std::array<double, 8> change;
    change.fill(0.001);
    Panel<double> p = d.run(change, 0.001);
    for (std::size_t c :
         {bonds::kChange, bonds::kCarry, bonds::kSpread, bonds::kInterestRate, bonds::kHigherOrder})
        EXPECT_TRUE(std::isnan(p(0, c)));
    EXPECT_FALSE(std::isnan(p(0, bonds::kDuration)));
    EXPECT_FALSE(std::isnan(p(0, bonds::kConvexity)));

    d = one_bond();
    d.has_exposure = {0};
    p = d.run(change, 0.001);
    EXPECT_FALSE(std::isnan(p(0, bonds::kSpread)));
    // Relies on the column order: from kDuration to the end, each column needs exposures.
    for (std::size_t c = bonds::kDuration; c < bonds::kTermCount; ++c) EXPECT_TRUE(std::isnan(p(0, c)));

    // A key tenor missing on one date: that column is NaN, the duration sums the rest.
    d = one_bond();
    // Drops the tenor with duration 1.1, leaving a sum of 1.16 and a duration term of -0.00116.
    change[3] = kNaN;
    p = d.run(change, 0.001);
    EXPECT_TRUE(std::isnan(p(0, bonds::kKeyRate0 + 3)));
    EXPECT_NEAR(p(0, bonds::kDuration), -0.001 * (0.01 + 0.05 + 0.2 + 0.9), 1e-18);
}

// The mean divides by the count of numbers present, 0.004 / 2 = 0.002, and is NaN, not 0, when
// none is.
TEST(FactorTerms, MeanSpotChangeSkipsMissingTenorsAndSumsAsNumpy) {
    EXPECT_DOUBLE_EQ(bonds::mean_of_numbers(std::vector<double>{0.001, kNaN, 0.003}), 0.002);
    EXPECT_TRUE(std::isnan(bonds::mean_of_numbers(std::vector<double>{kNaN})));
    // Twelve values: numpy sums eight lanes, then the rest.
    std::vector<double> v{1e16, 1.0, -1e16, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    double lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = v[k];
    // The order of addition shows in the result: 1e16 + 1 rounds back to 1e16, so the first two
    // pairs cancel to 0, the other lanes give 4 and the remaining four values bring the sum to 8.
    // Adding from left to right would lose a single 1 and give 9.
    double s =
        ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (std::size_t i = 8; i < v.size(); ++i) s += v[i];
    EXPECT_EQ(bonds::mean_of_numbers(v), s / 12.0);
}

// The carry takes the whole clean return of a bond that has paid out, and the other columns must
// be overwritten with exact zeros. A NaN left in one of them would break the sums checked at the
// end.
TEST(FactorTerms, FinalPaymentsAreCarryAloneAndKeepTheIdentities) {
    std::array<double, bonds::kTermCount> out;
    out.fill(kNaN);  // whatever the day's exposures left there
    const double clean_return = (100.0 - 99.996536) / 101.233358;
    bonds::paid_out_terms(clean_return, out);
    EXPECT_EQ(out[bonds::kCarry], clean_return) << "the pull to par";
    for (std::size_t c = 0; c < bonds::kTermCount; ++c) {
        if (c == bonds::kCarry) continue;
        EXPECT_EQ(out[c], 0.0) << "term " << c << ": no rate or spread moves a payment";
    }
    EXPECT_EQ(out[bonds::kDuration] + out[bonds::kConvexity] + out[bonds::kHigherOrder],
              out[bonds::kInterestRate]);
    EXPECT_EQ(out[bonds::kCarry] + out[bonds::kInterestRate] + out[bonds::kSpread], clean_return);
}
