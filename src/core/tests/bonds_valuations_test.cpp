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
    gf::ValuationRows view() const { return {bond, stamp, dirty, ai_intraday, ai_eod, principal, {}}; }
};

// Returns per input row (NaN for dropped rows), as the module sees them.
std::vector<double> returns_by_row(const std::vector<Row>& input, std::int64_t n_bonds) {
    const Rows rows(input);
    const auto keep = gf::first_of_each_day(rows.view(), n_bonds);
    std::vector<double> kept(keep.size());
    gf::holding_returns(rows.view(), keep, n_bonds, gf::Unpriced::missing, kept);
    std::vector<double> out(input.size(), kNaN);
    for (std::size_t k = 0; k < keep.size(); ++k) out[keep[k]] = kept[k];
    return out;
}
}  // namespace

// Two valuations of one bond: day 0 (the base) and `gap` days later.
TEST(BondHoldingReturns, OneStepCases) {
    struct Case {
        const char* what;
        int gap;
        Row base, today;
        double expected;
    };
    const double nan = kNaN;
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
        base.day = 100;
        today.day = 100 + c.gap;
        const auto r = returns_by_row({base, today}, 1);
        EXPECT_TRUE(std::isnan(r[0])) << c.what << ": a bond's first row is only a base";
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
    EXPECT_NEAR(r[2], 0.01, 1e-15);
    EXPECT_TRUE(std::isnan(r[3])) << "a repeated day keeps its first row";
    EXPECT_NEAR(r[4], 0.02, 1e-15);
    EXPECT_NEAR(r[5], 1.0 / 101.0, 1e-15) << "measured from the kept row of day 11";
}

TEST(BondHoldingReturns, RepeatedDaysAnywhereKeepTheFirstDelivered) {
    // Out of order: the general test finds the repeat of day 10 after day 11.
    const Rows rows({{0, 10, 100.0, 0, 0, 100}, {0, 11, 101.0, 0, 0, 100}, {0, 10, 7.0, 0, 0, 100}});
    EXPECT_EQ(gf::first_of_each_day(rows.view(), 1), (std::vector<std::size_t>{0, 1}));
    const Rows unknown({{-1, 10, 1, 0, 0, 1}, {0, 10, 1, 0, 0, 1}});
    EXPECT_EQ(gf::first_of_each_day(unknown.view(), 1), (std::vector<std::size_t>{1}));
}

TEST(BondHoldingReturns, PanelPlacesReturnsOnRequestedDatesAndIds) {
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
    for (std::size_t i = 0; i < marked.size(); ++i)
        EXPECT_EQ(std::isnan(marked[i]), i == 1 || i == 4 || i == 5 || i == 7 || i >= 8) << "cell " << i;
}

TEST(BondHoldingReturns, DroppedDaysLeaveTheNextReturnRunningFromTheLastKeptRow) {
    // Bond 0: Fri (day 0) 101.00, Sun (day 2) 101.20, Mon (day 3) 101.10; bond 1 starts on the Sunday.
    const Rows rows({{0, 0, 101.00, 0, 0, 100},
                     {0, 2, 101.20, 0, 0, 100},
                     {0, 3, 101.10, 0, 0, 100},
                     {1, 2, 99.0, 0, 0, 100},
                     {1, 3, 99.5, 0, 0, 100}});
    const auto keep = gf::first_of_each_day(rows.view(), 2);
    const std::vector<std::int64_t> requested{0, 3 * kNanosPerDay};
    // Bond 1's Sunday row is its base, so only bond 0's Sunday is a candidate.
    EXPECT_EQ(gf::unrequested_days(rows.view(), keep, 2, requested), (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(gf::unrequested_days(rows.view(), keep, 2,
                                     std::vector<std::int64_t>{0, 2 * kNanosPerDay, 3 * kNanosPerDay})
                    .empty());

    const std::vector<std::int64_t> drop{2};
    const auto kept = gf::without_days(rows.view(), keep, 2, drop);
    EXPECT_EQ(kept, (std::vector<std::size_t>{0, 2, 3, 4}));
    std::vector<double> r(kept.size());
    gf::holding_returns(rows.view(), kept, 2, gf::Unpriced::missing, r);
    EXPECT_NEAR(r[1], 0.10 / 101.00, 1e-15);
    EXPECT_NEAR(r[3], 0.5 / 99.0, 1e-15);
}
