/*
 * Checks how bond valuation rows become holding returns, with small tables whose answers can be
 * worked by hand. Rows are first thinned to one per bond and day, giving a list of row indices;
 * the returns are then written in step with that list, so position k of a result belongs to row
 * keep[k]. The later steps, which compound make-up days or lay returns out by date and id, take
 * the same rows and list and need the returns computed first. Final payments enter as an extra row
 * and go through the same calculation.
 */
#include "core/bonds/valuations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/time/days.hpp"

namespace gf = norvane::core::bonds;
using norvane::core::time::kNanosPerDay;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The day is a plain day number here and is scaled to nanoseconds when the columns are built. A
// NaN in a numeric field stands for a missing value.
struct Row {
    std::int64_t bond;
    std::int64_t day;
    double dirty, ai_intraday, ai_eod, principal;
};

// Columns of valuation rows, owned for the span views.
struct Rows {
    std::vector<std::int64_t> bond, stamp;
    std::vector<double> dirty, ai_intraday, ai_eod, principal;

    explicit Rows(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            bond.push_back(r.bond);
            stamp.push_back(r.day * kNanosPerDay);
            dirty.push_back(r.dirty);
            ai_intraday.push_back(r.ai_intraday);
            ai_eod.push_back(r.ai_eod);
            principal.push_back(r.principal);
        }
    }
    // The view borrows the vectors, so this object must outlive it and must not grow while it is
    // in use. The trailing {} leaves the last column empty.
    gf::ValuationRows view() const { return {bond, stamp, dirty, ai_intraday, ai_eod, principal, {}}; }
};

// Returns per input row (NaN for dropped rows), as the module sees them.
std::vector<double> returns_by_row(const std::vector<Row>& input, std::int64_t n_bonds) {
    const Rows rows(input);
    const auto keep = gf::first_of_each_day(rows.view(), n_bonds);
    std::vector<double> kept(keep.size());
    gf::holding_returns(rows.view(), keep, n_bonds, gf::Unpriced::missing, kept);
    std::vector<double> out(input.size(), kNaN);
    // keep[k] is an input index and kept[k] its return; rows absent from keep hold on to the NaN
    // that out was filled with.
    for (std::size_t k = 0; k < keep.size(); ++k) out[keep[k]] = kept[k];
    return out;
}
}  // namespace

// Two valuations of one bond: day 0 (the base) and `gap` days later.
TEST(BondHoldingReturns, OneStepCases) {
    // The days inside base and today are placeholders, as the loop sets them from gap.
    struct Case {
        const char* what;
        int gap;
        Row base, today;
        double expected;
    };
    const double nan = kNaN;
    // The expected values follow (today's dirty + coupon + principal repaid - base dirty) / base
    // dirty. The coupon is the base's end-of-day accrued interest, plus gap - 1 further days at
    // today's daily accrual, less today's intraday accrued interest. Over the weekend that is 2.90
    // + 2 x (0.02 - 0.01) - 0.01 = 2.91; on an ordinary day 2.01 - 2.01 = 0.
    for (const Case& c : {
             Case{"ordinary day",
                  1,
                  {0, 0, 101.00, 2.00, 2.01, 100},
                  {0, 0, 101.05, 2.01, 2.02, 100},
                  0.05 / 101.00},
             Case{"coupon next day: 2.95 paid",
                  1,
                  {0, 0, 103.00, 2.94, 2.95, 100},
                  {0, 0, 100.10, 0.00, 0.01, 100},
                  (100.10 + 2.95 - 103.00) / 103.00},
             Case{"coupon across a weekend: 2.90 + 2 x 0.01 - 0.01",
                  3,
                  {0, 0, 103.00, 2.89, 2.90, 100},
                  {0, 0, 100.20, 0.01, 0.02, 100},
                  (100.20 + 2.91 - 103.00) / 103.00},
             Case{"accrued interest unchanged, all equal: coupon 0",
                  1,
                  {0, 0, 100.00, 1.00, 1.00, 100},
                  {0, 0, 100.10, 1.00, 1.00, 100},
                  0.10 / 100.00},
             Case{"accrued interest unchanged: the formula applies, not 0 by rule",
                  1,
                  {0, 0, 100.00, 0.99, 1.00, 100},
                  {0, 0, 100.10, 0.99, 1.00, 100},
                  (100.10 + 0.01 - 100.00) / 100.00},
             Case{"principal repaid 100 -> 80",
                  1,
                  {0, 0, 101.00, 1.00, 1.01, 100},
                  {0, 0, 81.00, 1.01, 1.02, 80},
                  (81.00 + 20 - 101.00) / 101.00},
             Case{"missing principal leaves the return missing",
                  1,
                  {0, 0, 101.00, 1.00, 1.01, nan},
                  {0, 0, 101.05, 1.01, 1.02, 100},
                  nan},
             Case{"missing accrued interest: no coupon",
                  1,
                  {0, 0, 101.00, 1.00, nan, 100},
                  {0, 0, 101.05, 1.01, 1.02, 100},
                  0.05 / 101.00},
             Case{"zero base: missing, not infinite",
                  1,
                  {0, 0, 0.0, 1.00, 1.01, 100},
                  {0, 0, 101.05, 1.01, 1.02, 100},
                  nan},
             Case{"zero base and no move: missing", 1, {0, 0, 0.0, 0, 0, 100}, {0, 0, 0.0, 0, 0, 100}, nan},
         }) {
        Row base = c.base, today = c.today;
        // Starting at day 100 rather than 0 changes nothing in the expected values, since they
        // depend on the gap alone.
        base.day = 100;
        today.day = 100 + c.gap;
        const auto r = returns_by_row({base, today}, 1);
        EXPECT_TRUE(std::isnan(r[0])) << c.what << ": a bond's first row is only a base";
        // NaN compares unequal even to itself, so a missing return needs its own check instead of
        // a tolerance.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r[1])) << c.what << ": got " << r[1];
        else
            EXPECT_NEAR(r[1], c.expected, 1e-14) << c.what;
    }
}

TEST(BondHoldingReturns, PreviousRowIsTheSameBondsLastKeptRow) {
    // Bonds 0 and 1 interleaved; bond 0 repeats day 11 with a stale price.
    const auto r = returns_by_row(
        {
            {0, 10, 100.0, 0.0, 0.0, 100},
            {1, 10, 50.0, 0.0, 0.0, 100},
            {0, 11, 101.0, 0.0, 0.0, 100},
            {0, 11, 999.0, 0.0, 0.0, 100},
            {1, 11, 51.0, 0.0, 0.0, 100},
            {0, 12, 102.0, 0.0, 0.0, 100},
        },
        2);
    // Bond 0 moves from 100 to 101 although a row of bond 1 stands between them; taking the
    // neighbouring row as base would give 101 / 50 - 1 = 1.02.
    EXPECT_NEAR(r[2], 0.01, 1e-15);
    EXPECT_TRUE(std::isnan(r[3])) << "a repeated day keeps its first row";
    EXPECT_NEAR(r[4], 0.02, 1e-15);
    // With the stale 999.0 as base this would be 102 / 999 - 1, about -0.898.
    EXPECT_NEAR(r[5], 1.0 / 101.0, 1e-15) << "measured from the kept row of day 11";
}

TEST(BondHoldingReturns, RepeatedDaysAnywhereKeepTheFirstDelivered) {
    // Out of order: the general test finds the repeat of day 10 after day 11.
    const Rows rows({{0, 10, 100.0, 0, 0, 100}, {0, 11, 101.0, 0, 0, 100}, {0, 10, 7.0, 0, 0, 100}});
    // The result holds row indices in input order, not days, so the third row is missing from it
    // because day 10 was already taken by row 0.
    EXPECT_EQ(gf::first_of_each_day(rows.view(), 1), (std::vector<std::size_t>{0, 1}));
    // Bond -1 stands for an unknown id: its row is dropped and does not use up day 10 for bond 0,
    // whose row at index 1 is kept.
    const Rows unknown({{-1, 10, 1, 0, 0, 1}, {0, 10, 1, 0, 0, 1}});
    EXPECT_EQ(gf::first_of_each_day(unknown.view(), 1), (std::vector<std::size_t>{1}));
}

TEST(BondHoldingReturns, PanelPlacesReturnsOnRequestedDatesAndIds) {
    // Both bonds gain 1% a day, for example 102.01 / 101 - 1 = 0.01, so any other value in the
    // panel marks a cell without a return.
    const Rows rows({{0, 9, 100.0, 0, 0, 100},
                     {0, 10, 101.0, 0, 0, 100},
                     {0, 11, 102.01, 0, 0, 100},
                     {1, 10, 50.0, 0, 0, 100},
                     {1, 11, 50.5, 0, 0, 100}});
    const auto keep = gf::first_of_each_day(rows.view(), 2);
    std::vector<double> ret(keep.size());
    gf::holding_returns(rows.view(), keep, 2, gf::Unpriced::missing, ret);
    // Requested dates 11, 10, 12; ids: bond 1, an unknown id, bond 0, bond 1 again.
    const std::vector<std::int64_t> dates{11 * kNanosPerDay, 10 * kNanosPerDay, 12 * kNanosPerDay};
    const std::vector<std::int64_t> cols{1, -1, 0, 1};
    // The panel is row-major, dates by ids in the order requested, so cell i is date i / 4 and
    // column i % 4. Without a fill argument, cells that have no return read 0.0.
    const auto p = gf::returns_panel(rows.view(), keep, ret, dates, cols, 2);
    const std::vector<double> expected{
        0.01, 0, 0.01, 0.01,  // day 11
        0.0,  0, 0.01, 0.0,   // day 10: bond 1's first row is only a base
        0.0,  0, 0.0,  0.0,   // day 12: no valuation
    };
    ASSERT_EQ(p.size(), expected.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], expected[i], 1e-12) << "cell " << i;
    // Asked to, the cells nothing was computed for say so: the ones that read 0.0 for want of data.
    const auto marked = gf::returns_panel(rows.view(), keep, ret, dates, cols, 2, std::nan(""));
    // Cells 1 and 5 belong to the unknown id, 4 and 7 to bond 1's base on day 10, and 8 to 11 to
    // day 12, which has no rows. The other four hold 0.01.
    for (std::size_t i = 0; i < marked.size(); ++i)
        EXPECT_EQ(std::isnan(marked[i]), i == 1 || i == 4 || i == 5 || i == 7 || i >= 8) << "cell " << i;
}

TEST(BondHoldingReturns, MakeUpDayMovesCompoundIntoTheNextReturn) {
    // Bond 0: Fri (day 0) 101.00, Sun (day 2) 101.20, Mon (day 3) 101.10; bond 1 starts on the Sunday.
    const Rows rows({{0, 0, 101.00, 0, 0, 100},
                     {0, 2, 101.20, 0, 0, 100},
                     {0, 3, 101.10, 0, 0, 100},
                     {1, 2, 99.0, 0, 0, 100},
                     {1, 3, 99.5, 0, 0, 100}});
    const auto keep = gf::first_of_each_day(rows.view(), 2);
    // Sunday is left out of the requested dates, so its move would be lost unless carried into
    // Monday.
    const std::vector<std::int64_t> requested{0, 3 * kNanosPerDay};
    // Bond 1's Sunday row is its base, so only bond 0's Sunday is a candidate.
    EXPECT_EQ(gf::unrequested_days(rows.view(), keep, 2, requested), (std::vector<std::int64_t>{2}));
    // Once Sunday is requested too, no day is left to carry.
    EXPECT_TRUE(gf::unrequested_days(rows.view(), keep, 2,
                                     std::vector<std::int64_t>{0, 2 * kNanosPerDay, 3 * kNanosPerDay})
                    .empty());

    std::vector<double> r(keep.size());
    gf::holding_returns(rows.view(), keep, 2, gf::Unpriced::missing, r);
    // Carried days are day numbers, as unrequested_days returns them, while the requested dates
    // are nanosecond stamps.
    const std::vector<std::int64_t> carried{2};
    // Changes r in place, so the one-step returns must already be there.
    gf::compound_carried(rows.view(), keep, 2, carried, r);
    EXPECT_NEAR(r[2], (1 + 0.20 / 101.00) * (1 - 0.10 / 101.20) - 1, 1e-15);
    EXPECT_NEAR(r[2], 0.10 / 101.00, 1e-15) << "no coupon: the dirty prices telescope";
    EXPECT_TRUE(std::isnan(r[3])) << "a bond's first row is only a base, also on a make-up day";
    // Bond 1 has no Sunday return to carry, so its Monday return stays the plain 99.5 / 99.0 - 1.
    EXPECT_NEAR(r[4], 0.5 / 99.0, 1e-15);
}

TEST(BondHoldingReturns, ACouponAfterAMakeUpDayIsRebuiltOverItsOwnDay) {
    // Wed (day 0) accrued 3.165, Sun (day 4) 3.20 eod, Mon (day 5) a coupon of 3.2 paid, the
    // rate then accruing 0.010137 a day: measured over the whole span at Monday's accrual the
    // coupon would be 3.165 + 4 x 0.010137 - 0 = 3.2055.
    const Rows rows({{0, 0, 106.056987, 3.156284, 3.165027, 100},
                     {0, 4, 106.098791, 3.191257, 3.200000, 100},
                     {0, 5, 102.966685, 0.000000, 0.010137, 100}});
    const auto keep = gf::first_of_each_day(rows.view(), 1);
    std::vector<double> r(keep.size());
    gf::holding_returns(rows.view(), keep, 1, gf::Unpriced::missing, r);
    gf::compound_carried(rows.view(), keep, 1, std::vector<std::int64_t>{4}, r);
    // The accrual formula leaves 3.165027 + 3 x 0.008743 - 3.191257 = -0.000001 here, a rounding
    // remainder that the expected return does not count as a coupon.
    const double sunday = (106.098791 - 106.056987) / 106.056987;
    const double monday = (102.966685 + 3.2 - 106.098791) / 106.098791;
    EXPECT_NEAR(r[2], (1 + sunday) * (1 + monday) - 1, 1e-15);
    // A literal guards against an error shared with the formula above. Measured over the whole
    // span the return would be about 0.001087, far outside this tolerance.
    EXPECT_NEAR(r[2], 0.00103433, 5e-9);
}

// A bond's last valuation, then its final payments standing as a row of their own.
TEST(BondHoldingReturns, FinalPaymentsEarnTheirAmountOverTheLastDirtyPrice) {
    const Rows rows(
        {{0, 9, 101.228184, 1.227452, 1.232137, 100}, {0, 10, 101.233358, 1.232137, 1.236822, 100}});
    const std::vector<double> clean{99.996047, 99.996536};
    gf::ValuationRows view = rows.view();
    // The clean prices are set on the view separately, and the vector behind them must stay alive
    // as long as the view does.
    view.clean_price = clean;
    const gf::FinalPayment paid{18 * kNanosPerDay, 101.264932, 100.0};
    const std::vector<gf::PaidOut> out{{0, 1, 18 * kNanosPerDay, paid}};
    const gf::WithPayments both = gf::with_payments(view, out);
    // The payment row follows the two valuations, at index 2, so the list of kept rows is written
    // by hand to include it.
    const std::vector<std::size_t> keep{0, 1, 2};
    std::vector<double> holding(3), clean_return(3), principal(3);
    gf::holding_returns(both.rows(), keep, 1, gf::Unpriced::missing, holding, clean_return, principal);
    EXPECT_NEAR(holding[2], 101.264932 / 101.233358 - 1, 1e-15);
    EXPECT_NEAR(holding[2], 0.000312, 1e-6);
    // The clean part is also divided by the dirty price, the same base as the holding return, so
    // the two can be compared: 0.003464 / 101.233358 is about 0.000034.
    EXPECT_NEAR(clean_return[2], (100.0 - 99.996536) / 101.233358, 1e-15) << "the pull to par";
    EXPECT_DOUBLE_EQ(principal[2], 100.0);
    EXPECT_TRUE(std::isnan(both.rows().dirty_price_eod[2])) << "the payments are no price";
}

TEST(BondHoldingReturns, FinalPaymentOnlyWhenTheCashFlowsEndInsideTheSpan) {
    const auto d = [](std::int64_t day) { return day * kNanosPerDay; };
    const std::vector<std::int64_t> stamps{d(5), d(20), d(30)};
    const std::vector<double> amounts{2.0, 2.0, 102.0}, principal{0.0, 0.0, 100.0};
    struct Case {
        const char* what;
        std::int64_t last_valued, end;
        bool some;
        double amount;
    };
    // Payments count when they fall after last_valued and no later than end. From day 19 to 40
    // that gives 2 + 102 = 104; with the end at day 25 the payment of day 30 is still to come, so
    // there is no final payment at all, not even the 2 of day 20.
    for (const Case& c : {Case{"the last payment after the last valuation", d(29), d(31), true, 102.0},
                          Case{"every payment after the last valuation counts", d(19), d(40), true, 104.0},
                          Case{"on the end day itself", d(29), d(30), true, 102.0},
                          Case{"the bond pays on after the end: not ended", d(19), d(25), false, 0.0},
                          Case{"paid everything by its last valuation", d(30), d(40), false, 0.0}}) {
        const auto got = gf::final_payment(stamps, amounts, principal, c.last_valued, c.end);
        // A mismatch must stop the test here, because the lines below read the optional's value.
        ASSERT_EQ(got.has_value(), c.some) << c.what;
        if (!got) continue;
        // However many payments are added up, the stamp is that of the last one.
        EXPECT_EQ(got->stamp, d(30)) << c.what;
        EXPECT_DOUBLE_EQ(got->amount, c.amount) << c.what;
        EXPECT_DOUBLE_EQ(got->principal, 100.0) << c.what;
    }
    const auto untold = gf::final_payment(stamps, amounts, {}, d(29), d(31));
    ASSERT_TRUE(untold.has_value());
    EXPECT_TRUE(std::isnan(untold->principal)) << "cash flows without principal leave it unknown";
}
