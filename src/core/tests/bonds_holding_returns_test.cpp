/*
 * Checks the daily holding and clean returns of bonds from rows of valuations. holding_returns
 * compares each row with the same bond's previous row, adds repaid principal to both returns and a
 * coupon inferred from accrued interest to the holding return, and divides by the previous dirty
 * price. The tests build the columns through a small fixture or by hand and cover ordinary days,
 * missing values and long gaps. The Unpriced rule given by the caller decides whether a return
 * that cannot be computed becomes a flat 0 or stays missing.
 */
#include "core/bonds/holding_returns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/time/days.hpp"

namespace bonds = norvane::core::bonds;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kDay = norvane::core::time::kNanosPerDay;

}  // namespace

namespace {

// Valuation columns filled one row at a time, so that they keep equal lengths and one index means
// the same row in each.
struct Rows {
    std::vector<std::int64_t> bond, stamp;
    std::vector<double> ai_intraday, ai_eod, residual, dirty, clean;
    // Takes the day as a whole number and stores it in nanoseconds, the unit of the stamps.
    void add(std::int64_t b, std::int64_t day, double aii, double aie, double res, double dp, double cp) {
        bond.push_back(b);
        stamp.push_back(day * kDay);
        ai_intraday.push_back(aii);
        ai_eod.push_back(aie);
        residual.push_back(res);
        dirty.push_back(dp);
        clean.push_back(cp);
    }
    // Uses the flat rule, under which a first row or a row without a price gets a return of 0. The
    // test of the missing rule calls the other overload directly.
    bonds::HoldingReturns run(std::int64_t n_bonds) const {
        return bonds::holding_returns({.bond = bond,
                                       .stamp = stamp,
                                       .dirty_price_eod = dirty,
                                       .accrued_interest_intraday = ai_intraday,
                                       .accrued_interest_eod = ai_eod,
                                       .residual_principal = residual,
                                       .clean_price = clean},
                                      n_bonds, bonds::Unpriced::flat);
    }
};

}  // namespace

TEST(HoldingReturns, FirstRowsCouponsAcrossWeekendsAndRepayments) {
    Rows r;
    // Bond 0: Friday, then Monday after a coupon paid over the weekend.
    r.add(0, 19'000, 1.19, 1.20, 100.0, 101.20, 100.00);
    // Sits between the two rows of bond 0, so the previous row has to be found by bond and not by
    // position.
    r.add(1, 19'000, 0.50, 0.51, 100.0, 100.51, 100.00);  // another bond's rows interleave
    r.add(0, 19'003, 0.02, 0.03, 100.0, 100.13, 100.10);
    // Bond 1: accrues, then repays 20 of principal.
    r.add(1, 19'001, 0.51, 0.52, 100.0, 100.62, 100.10);
    r.add(1, 19'002, 0.41, 0.42, 80.0, 80.52, 80.10);
    const bonds::HoldingReturns h = r.run(2);

    // The first row of each bond has nothing to compare with: its returns are 0 under the flat
    // rule, while its principal stays NaN.
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(h.holding[i], 0.0);
        EXPECT_EQ(h.clean[i], 0.0);
        EXPECT_TRUE(std::isnan(h.principal[i]));
    }
    // Coupon = 1.20 + (3 - 1) x (0.03 - 0.02) - 0.02 = 1.20: in the holding return only.
    EXPECT_DOUBLE_EQ(h.holding[2], (100.13 + 0.0 + (1.20 + 2.0 * (0.03 - 0.02) - 0.02) - 101.20) / 101.20);
    // The base is the previous dirty price of 101.20 here too, not the previous clean price.
    EXPECT_DOUBLE_EQ(h.clean[2], (100.10 + 0.0 - 100.00) / 101.20);
    // Rising accrued interest: no coupon.
    EXPECT_DOUBLE_EQ(h.holding[3], (100.62 + 0.0 - 100.51) / 100.51);
    // The repayment enters both numerators; accrued interest falling with the
    // principal reads as a coupon of 0.52 + 0 - 0.41.
    EXPECT_DOUBLE_EQ(h.principal[4], 20.0);
    // The numerator is 80.52 + 20 + 0.11 - 100.62 = 0.01. Without the repayment the day would read
    // as a loss of about 20%.
    EXPECT_DOUBLE_EQ(h.holding[4], (80.52 + 20.0 + (0.52 - 0.41) - 100.62) / 100.62);
    // 80.10 + 20 - 100.10 comes to nothing, so the clean return is zero up to rounding.
    EXPECT_DOUBLE_EQ(h.clean[4], (80.10 + 20.0 - 100.10) / 100.62);
}

// Each case removes one value and shows which returns read it. The previous dirty price is the
// base of both returns and the residual principal enters both numerators, so losing either
// flattens both. A missing clean price flattens the clean return alone, and missing accrued
// interest leaves both returns as nonzero numbers.
TEST(HoldingReturns, MissingValuesGiveFlatDaysNotGaps) {
    struct Case {
        const char* name;
        double prev_dirty, dirty, prev_clean, clean, prev_residual, ai_eod;
        bool holding_zero, clean_zero;
    };
    for (const Case c :
         {Case{"no dirty price", 100.0, kNaN, 100.0, 100.1, 100.0, 0.0, true, false},
          Case{"no previous dirty price", kNaN, 100.2, 100.0, 100.1, 100.0, 0.0, true, true},
          Case{"no clean price", 100.0, 100.2, 100.0, kNaN, 100.0, 0.0, false, true},
          Case{"no residual principal", 100.0, 100.2, 100.0, 100.1, kNaN, 0.0, true, true},
          Case{"no accrued interest", 100.0, 100.2, 100.0, 100.1, 100.0, kNaN, false, false}}) {
        SCOPED_TRACE(c.name);
        Rows r;
        r.add(0, 19'000, 0.0, 0.0, c.prev_residual, c.prev_dirty, c.prev_clean);
        r.add(0, 19'001, 0.0, c.ai_eod, 100.0, c.dirty, c.clean);
        const bonds::HoldingReturns h = r.run(1);
        // Compares two truth values, so a return that is 0 where a move was expected fails as
        // well.
        EXPECT_EQ(h.holding[1] == 0.0, c.holding_zero);
        EXPECT_EQ(h.clean[1] == 0.0, c.clean_zero);
        EXPECT_FALSE(std::isnan(h.holding[1]) || std::isnan(h.clean[1]));
    }
}

// An infinite return is treated apart from NaN: 101 over a base of 0 is infinite and passes the
// flat rule unchanged, while 0 over 0 is NaN and becomes 0. The missing rule turns both into NaN.
TEST(HoldingReturns, WhatANonNumberBecomesIsTheCallersRule) {
    struct Case {
        const char* what;
        double prev_dirty, dirty, prev_residual;
        double flat, missing;  // the holding return under each rule
    };
    for (const Case& c : std::vector<Case>{
             {"a number under both", 100.0, 101.0, 100.0, 0.01, 0.01},
             {"no price: flat or missing", 100.0, kNaN, 100.0, 0.0, kNaN},
             {"no residual principal", 100.0, 101.0, kNaN, 0.0, kNaN},
             {"zero base: infinite stands, or missing", 0.0, 101.0, 100.0, kInf, kNaN},
             {"zero base and no move", 0.0, 0.0, 100.0, 0.0, kNaN},
         }) {
        SCOPED_TRACE(c.what);
        Rows r;
        r.add(0, 19'000, 0.0, 0.0, c.prev_residual, c.prev_dirty, 100.0);
        r.add(0, 19'001, 0.0, 0.0, 100.0, c.dirty, 100.0);
        // This overload writes the holding return alone into the caller's buffer, so the clean
        // prices can be left empty.
        const bonds::ValuationRows rows{.bond = r.bond,
                                        .stamp = r.stamp,
                                        .dirty_price_eod = r.dirty,
                                        .accrued_interest_intraday = r.ai_intraday,
                                        .accrued_interest_eod = r.ai_eod,
                                        .residual_principal = r.residual,
                                        .clean_price = {}};
        const std::vector<std::size_t> keep{0, 1};
        // The last element is the expected value of the first row, which follows the rule as well:
        // 0 when flat, NaN when missing.
        for (const auto& [rule, want, first] : {std::tuple{bonds::Unpriced::flat, c.flat, 0.0},
                                                std::tuple{bonds::Unpriced::missing, c.missing, kNaN}}) {
            std::vector<double> holding(2);
            bonds::holding_returns(rows, keep, 1, rule, holding);
            // NaN compares unequal to itself, so it needs its own test here and for the second
            // row.
            EXPECT_TRUE(std::isnan(first) ? std::isnan(holding[0]) : holding[0] == first);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(holding[1])) << holding[1];
            else
                EXPECT_DOUBLE_EQ(holding[1], want);
        }
    }
}

TEST(HoldingReturns, DaysBetweenValuationsFarApartStayWholeDays) {
    // A coupon paid over the years between a 1900 and a 2199 valuation: the
    // accrual of the days in between is counted, not an overflowed difference.
    Rows r;
    // Each stamp fits in 64 bits of nanoseconds, but the 299 years between them do not, since the
    // range ends at about 292 years.
    const std::int64_t from = norvane::core::time::days_from_civil(1900, 1, 1);
    const std::int64_t to = norvane::core::time::days_from_civil(2199, 1, 1);
    r.add(0, from, 0.0, 1.0, 100.0, 101.0, 100.0);
    r.add(0, to, 0.0, 0.0, 100.0, 100.0, 100.0);
    const bonds::HoldingReturns h = r.run(1);
    // Both accrued values of the second row are 0, so the number of days is multiplied by 0 and
    // the coupon is the 1.0 accrued before.
    EXPECT_DOUBLE_EQ(h.holding[1], (100.0 + 1.0 - 101.0) / 101.0);  // one day's accrual is 0
    r.ai_eod[1] = 1e-6;                                             // now the days count
    // The dates lie 109208 days apart, so 109207 days at 1e-6 add about 0.109 to the coupon.
    EXPECT_DOUBLE_EQ(r.run(1).holding[1],
                     (100.0 + (1.0 + static_cast<double>(to - from - 1) * 1e-6) - 101.0) / 101.0);
}
