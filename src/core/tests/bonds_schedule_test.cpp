/*
 * Checks how a bond's terms become dated payments and how those payments are measured from a given
 * day. coupon_dates lays out the dates, coupon_schedule adds interest, repayments and principal,
 * and zero_coupon_schedule covers the bond with one payment. Terms that give no valid schedule
 * come back as a status with empty stamps or amounts, so the status has to be read first.
 * payments_after and append_payments_after then keep the payments later than a day and express
 * their distance in years. Dates are nanosecond stamps in 64 bits, and several tests work at the
 * ends of that range.
 */
#include "core/bonds/schedule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/time/days.hpp"

namespace nc = norvane::core::time;
namespace nb = norvane::core::bonds;
using Status = nb::Schedule::Status;

namespace {

// Counts whole days first and scales them to nanoseconds, so each stamp falls on midnight.
std::int64_t stamp(int y, unsigned m, unsigned d) {
    return nc::days_from_civil(y, m, d) * nc::kNanosPerDay;
}

// Terms with a par of 100, a 3% rate, one coupon a year and 12 months between coupons. The short
// maturity is left at 0, and the tests with repayments set it themselves.
nb::BondTerms annual(std::int64_t value_date, double payments) {
    return {value_date, 0, 100.0, 0.03, 1.0, 12.0, payments};
}

}  // namespace

TEST(Schedule, ZeroCouponPaysPrincipalAndSimpleInterestOverDaysBy365) {
    nb::BondTerms zero{stamp(2019, 6, 30), stamp(2020, 6, 30), 100.0, 0.03, 0.0, INFINITY, 0.0};
    const nb::Schedule s = nb::zero_coupon_schedule(zero);
    ASSERT_EQ(s.status, Status::fits);
    EXPECT_EQ(s.stamps, std::vector<std::int64_t>{stamp(2020, 6, 30)});
    // Stops the test here if the amounts are empty, before the first one is read.
    ASSERT_EQ(s.amounts.size(), 1u);
    // 366 days, 29 February included, still over 365.
    EXPECT_DOUBLE_EQ(s.amounts[0], 100.0 + 100.0 * (366.0 / 365.0 * 0.03));
    EXPECT_NEAR(s.amounts[0], 103.00821917, 1e-8);
}

TEST(Schedule, CouponDatesStepFromTheValueDate) {
    // Each date is counted from the value date and not from the coupon before it. Stepping on from
    // 29 February would give 29 August, while counting 12 months from 31 August keeps the month
    // end.
    nb::BondTerms semi{stamp(2019, 8, 31), 0, 100.0, 0.04, 2.0, 6.0, 4.0};
    EXPECT_EQ(nb::coupon_dates(semi).stamps,
              (std::vector<std::int64_t>{stamp(2020, 2, 29), stamp(2020, 8, 31), stamp(2021, 2, 28),
                                         stamp(2021, 8, 31)}));
    // A count of zero has a status of its own, apart from the counts that are no valid number of
    // payments.
    semi.total_payment_number = 0.0;
    EXPECT_EQ(nb::coupon_dates(semi).status, Status::no_coupon_date);
    // A count cut to its whole part, or below zero, would drop payments.
    for (const double count : {4.7, -1.5, -2.0, -std::numeric_limits<double>::infinity()}) {
        semi.total_payment_number = count;
        const nb::Schedule s = nb::coupon_dates(semi);
        EXPECT_EQ(s.status, Status::not_a_count) << count;
        EXPECT_TRUE(s.stamps.empty());
    }
    // Dates laid on or before the value date: a schedule running backwards.
    for (const double interval : {0.0, -6.0}) {
        // Works on a copy with its count set again, because the loop above left minus infinity in
        // semi and the count would be refused as well.
        nb::BondTerms back = semi;
        back.total_payment_number = 4.0;
        back.coupon_interval = interval;
        EXPECT_EQ(nb::coupon_dates(back).status, Status::not_an_interval) << interval;
    }
    nb::BondTerms odd = semi;
    // Gives 2.4 months, which no calendar step can represent. The offending value is handed back
    // in bad_months.
    odd.coupon_interval = 12.0 / 5.0;
    odd.total_payment_number = 3.0;
    const nb::Schedule s = nb::coupon_dates(odd);
    EXPECT_EQ(s.status, Status::fractional_months);
    EXPECT_DOUBLE_EQ(s.bad_months, 2.4);
}

// Without repayments or rate changes, both passed as null, each date pays 3 and the last one adds
// the par of 100.
TEST(Schedule, FixedCouponsAndParAtTheLastDate) {
    const nb::Schedule s = nb::coupon_schedule(annual(stamp(2020, 3, 15), 3.0), nullptr, nullptr);
    ASSERT_EQ(s.status, Status::fits);
    EXPECT_EQ(s.amounts, (std::vector<double>{3.0, 3.0, 103.0}));
}

// Shares are taken of the original par, while interest is paid on what is still outstanding. That
// gives 3 + 20 = 23, then 3% of 80 plus 20 = 22.4, and at the end 3% of 60 plus the remaining 60 =
// 61.8.
TEST(Schedule, RepaymentsOnCouponDatesAmortiseThePrincipal) {
    const std::vector<std::int64_t> on{stamp(2021, 3, 15), stamp(2022, 3, 15)};
    const std::vector<double> share{0.2, 0.2};
    nb::BondTerms bond = annual(stamp(2020, 3, 15), 3.0);
    // Falls on the third coupon date. The short maturity decides whether a repayment off the
    // coupon dates is refused or ignored.
    bond.short_maturity_date = stamp(2023, 3, 15);
    const nb::DatedValues repay{on, share};
    const nb::Schedule s = nb::coupon_schedule(bond, &repay, nullptr);
    ASSERT_EQ(s.status, Status::fits);
    ASSERT_EQ(s.amounts.size(), 3u);
    EXPECT_DOUBLE_EQ(s.amounts[0], 23.0);
    EXPECT_DOUBLE_EQ(s.amounts[1], 22.4);
    EXPECT_DOUBLE_EQ(s.amounts[2], 61.8);
}

// With two halves repaid, the second date pays 3 + 50 = 53 and the last 1.5 + 50 = 51.5, so the
// final repayment is not added on top of the principal due that day. With the missing share,
// interest drops to 2.4 after the first repayment and the last date pays 2.4 + 80 = 82.4.
TEST(Schedule, RepaymentsThatDoNotFit) {
    nb::BondTerms bond = annual(stamp(2020, 3, 15), 3.0);
    bond.short_maturity_date = stamp(2023, 3, 15);
    struct Case {
        std::vector<std::int64_t> on;
        std::vector<double> share;
        Status status;
        std::vector<double> amounts;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             // off the coupon grid before the short maturity: refused
             Case{{stamp(2021, 5, 15)}, {0.2}, Status::off_grid, {}},
             // off the grid after it: ignored
             Case{{stamp(2023, 5, 15)}, {0.2}, Status::fits, {3.0, 3.0, 103.0}},
             // due on the last date: paid once, within the outstanding principal
             Case{{stamp(2022, 3, 15), stamp(2023, 3, 15)}, {0.5, 0.5}, Status::fits, {3.0, 53.0, 51.5}},
             // a missing share repays nothing and leaves the principal as it was
             Case{{stamp(2021, 3, 15), stamp(2022, 3, 15)}, {0.2, nan}, Status::fits, {23.0, 2.4, 82.4}},
             Case{{stamp(2021, 3, 15), stamp(2021, 3, 15)}, {0.2, 0.2}, Status::repeated_date, {}},
         }) {
        const nb::DatedValues repay{c.on, c.share};
        const nb::Schedule s = nb::coupon_schedule(bond, &repay, nullptr);
        EXPECT_EQ(s.status, c.status);
        // A refused schedule has to come back without amounts, not with some of them filled in.
        ASSERT_EQ(s.amounts.size(), c.amounts.size());
        for (std::size_t i = 0; i < c.amounts.size(); ++i) EXPECT_DOUBLE_EQ(s.amounts[i], c.amounts[i]) << i;
    }
}

// A change dated on a coupon leaves that coupon at the old rate. With two coupons a year, 5% from
// the second date shows as 0.05 / 2 = 0.025 from the third coupon on.
TEST(Schedule, CouponRateChangesApplyFromTheNextCoupon) {
    const std::vector<std::int64_t> c{stamp(2020, 7, 1), stamp(2021, 1, 1), stamp(2021, 7, 1),
                                      stamp(2022, 1, 1)};
    struct Case {
        double record_rate;
        std::vector<std::int64_t> on;
        std::vector<double> rate;
        std::vector<double> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& k : {
             Case{0.04, {c[1]}, {0.05}, {0.02, 0.02, 0.025, 0.025}},
             // on the value date, on no coupon date, on the last one: nothing changes
             Case{0.04,
                  {stamp(2020, 1, 1), stamp(2020, 9, 1), c[3]},
                  {0.05, 0.06, 0.07},
                  {0.02, 0.02, 0.02, 0.02}},
             Case{0.04, {c[0]}, {0.05}, {0.02, 0.025, 0.025, 0.025}},
             // a missing record rate takes the first later change
             Case{nan, {c[1]}, {0.05}, {0.025, 0.025, 0.025, 0.025}},
         }) {
        const auto r = nb::coupon_period_rates(c, k.record_rate, 2.0, {k.on, k.rate});
        ASSERT_EQ(r.size(), k.expected.size());
        for (std::size_t i = 0; i < r.size(); ++i) EXPECT_DOUBLE_EQ(r[i], k.expected[i]) << i;
    }
    const std::vector<std::int64_t> twice{c[1], c[1]};
    const std::vector<double> rates{0.05, 0.06};
    // Two rates on one date leave no way to choose between them, so the result is empty.
    EXPECT_TRUE(nb::coupon_period_rates(c, 0.04, 2.0, {twice, rates}).empty());
}

// A payment on the day itself counts as already made, so the first of the four drops out and the
// last date leaves nothing.
TEST(Schedule, TenorsCountFromTheDayOverThePaymentYear) {
    const std::vector<std::int64_t> pay{stamp(2021, 1, 1), stamp(2021, 7, 1), stamp(2024, 1, 1),
                                        stamp(2024, 1, 2)};
    const std::vector<double> amount{1.0, 2.0, 3.0, 4.0};
    const nb::Tenors t = nb::payments_after(pay, amount, stamp(2021, 1, 1));
    EXPECT_EQ(t.amounts, (std::vector<double>{2.0, 3.0, 4.0}));
    ASSERT_EQ(t.years.size(), 3u);
    EXPECT_DOUBLE_EQ(t.years[0], 181.0 / 365.0);
    EXPECT_DOUBLE_EQ(t.years[1], 1095.0 / 366.0);
    EXPECT_DOUBLE_EQ(t.years[2], 1096.0 / 366.0);
    EXPECT_TRUE(nb::payments_after(pay, amount, stamp(2024, 1, 2)).years.empty());
    // Here the day lies in 2023 and the payment in 2024, so a single day is 1/366 of a year.
    const nb::Tenors day = nb::payments_after(pay, amount, stamp(2023, 12, 31));
    EXPECT_DOUBLE_EQ(day.years[0], 1.0 / 366.0);

    // Prepared once, re-dated at many days, each day's payments appended; a payment without a date is never
    // kept.
    std::vector<std::int64_t> with_gap = pay;
    // The smallest 64-bit value marks a missing date.
    with_gap[2] = std::numeric_limits<std::int64_t>::min();
    const nb::DatedPayments prepared(with_gap, amount);
    // The leading -1 in each vector shows that payments are added after the existing content.
    std::vector<double> years{-1.0}, amounts{-1.0};
    // Returns the number of payments added by this call, not the length of the vectors. The
    // undated third payment is left out, so the first day adds amounts 2 and 4 and the second day
    // adds 4 again.
    EXPECT_EQ(nb::append_payments_after(prepared, stamp(2021, 1, 1), years, amounts), 2u);
    EXPECT_EQ(nb::append_payments_after(prepared, stamp(2023, 12, 31), years, amounts), 1u);
    EXPECT_EQ(amounts, (std::vector<double>{-1.0, 2.0, 4.0, 4.0}));
    EXPECT_EQ(years, (std::vector<double>{-1.0, t.years[0], t.years[2], 2.0 / 366.0}));
}

TEST(Schedule, StampsFarApartStillCountTheirDays) {
    // From 1900 to 2199 the nanoseconds between two stamps leave 64 bits.
    const nb::BondTerms zero{stamp(1900, 1, 1), stamp(2199, 1, 1), 100.0, 0.01, 0.0, INFINITY, 0.0};
    const nb::Schedule s = nb::zero_coupon_schedule(zero);
    const double years =
        static_cast<double>(nc::days_from_civil(2199, 1, 1) - nc::days_from_civil(1900, 1, 1)) / 365.0;
    // The interest is simple over the whole span, with the years counted in days over 365 and no
    // compounding.
    EXPECT_DOUBLE_EQ(s.amounts.at(0), 100.0 + 100.0 * (years * 0.01));

    const std::vector<std::int64_t> pay{stamp(1900, 6, 30), stamp(2199, 6, 30)};
    const std::vector<double> amounts{1.0, 2.0};
    const nb::Tenors past = nb::payments_after(pay, amounts, stamp(2199, 1, 1));
    EXPECT_EQ(past.amounts, std::vector<double>{2.0});  // the 1900 payment lies behind, not 285 years ahead
    EXPECT_NEAR(past.years.at(0), 180.0 / 365.0, 1e-15);
    // Seen from the last day of 1899, both payments lie ahead, including the one almost 300 years
    // away.
    const nb::Tenors ahead = nb::payments_after(pay, amounts, stamp(1899, 12, 31));
    EXPECT_EQ(ahead.amounts, (std::vector<double>{1.0, 2.0}));
}

// The twelfth yearly coupon, 144 months on, is the first one past the end of the range, and
// bad_months reports that distance. The eleven dates that would fit are not returned.
TEST(Schedule, CouponDatesPastTheLastStampAreRefused) {
    const nb::Schedule s = nb::coupon_dates(annual(stamp(2250, 6, 30), 20.0));
    EXPECT_EQ(s.status, Status::beyond_dates);
    EXPECT_EQ(s.bad_months, 144.0);  // 2262-06-30 lies past 2262-04-11
    EXPECT_TRUE(s.stamps.empty());
}

TEST(Schedule, APaymentCountNoCalendarHoldsIsRefusedBeforeAnythingIsSized) {
    // Counted in months, 2262 - 1677 = 585 years make 7020, less 5 for running from September to
    // April, which gives 7015.
    EXPECT_EQ(nb::kMostCouponDates, 7015.0);  // 1677-09 to 2262-04
    const double inf = std::numeric_limits<double>::infinity();
    // Starts one above the bound and goes on to counts too large for a 64-bit integer, so the
    // check has to be made on the double before any conversion.
    for (const double count : {7016.0, 1e12, 9.3e18, 1e300, inf}) {
        const nb::Schedule s = nb::coupon_dates(annual(stamp(2020, 3, 15), count));
        EXPECT_EQ(s.status, Status::too_many_dates) << count;
        EXPECT_TRUE(s.stamps.empty());
    }
    // At the bound the dates themselves decide: a year apart they run out.
    EXPECT_EQ(nb::coupon_dates(annual(stamp(2020, 3, 15), 7015.0)).status, Status::beyond_dates);
    // 7014 months from October 1677 end on 1 April 2262, ten days before the range does, so a
    // monthly schedule of nearly the greatest length still fits.
    nb::BondTerms monthly = annual(stamp(1677, 10, 1), 7014.0);
    monthly.coupon_interval = 1.0;
    EXPECT_EQ(nb::coupon_dates(monthly).stamps.size(), 7014u);
}

// The sign, the whole number and the range of the interval are told apart: minus infinity fails as
// a step backwards, NaN and 2.5 as fractions, and plus infinity as too far. A million months is a
// whole number but reaches more than 83000 years ahead, so the first date already lies out of
// range.
TEST(Schedule, AnIntervalThatIsNoWholeNumberOrLiesBeyondEveryDate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double interval;
        Status status;
    };
    for (const Case c : {Case{nan, Status::fractional_months}, Case{2.5, Status::fractional_months},
                         Case{1e300, Status::beyond_dates}, Case{inf, Status::beyond_dates},
                         Case{-inf, Status::not_an_interval}, Case{1e6, Status::beyond_dates}}) {
        nb::BondTerms bond = annual(stamp(2020, 3, 15), 3.0);
        bond.coupon_interval = c.interval;
        const nb::Schedule s = nb::coupon_dates(bond);
        EXPECT_EQ(s.status, c.status) << c.interval;
        EXPECT_TRUE(s.stamps.empty());
    }
}
