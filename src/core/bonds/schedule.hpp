// A bond's payments laid out from its terms (zero-coupon, or fixed coupons
// with coupon-rate changes and par repaid in instalments), and the re-dating
// of dated payments to tenors in years from a valuation day.
//
// Stamps are datetime64[ns] values; amounts are per bond in the unit of its
// par value. Nothing here rounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// The fields of a bond's record of the day that its schedule reads.
struct BondTerms {
    std::int64_t value_date;           // interest accrues from here; origin of every coupon date
    std::int64_t short_maturity_date;  // redemption of a zero-coupon bond; last repayment that counts
    double par_value;
    double coupon_rate;           // annual, decimal
    double coupon_frequency;      // payments a year
    double coupon_interval;       // months between coupon dates
    double total_payment_number;  // coupons from the value date to the short maturity date
};

// Dated values of one bond: repayments (share of par) or coupon-rate changes
// (the annual rate from that date on), in the data's order.
struct DatedValues {
    std::span<const std::int64_t> stamps;
    std::span<const double> values;
};

struct Schedule {
    enum class Status {
        fits,
        off_grid,           // a repayment falls on no coupon date
        no_coupon_date,     // a coupon bond whose payment count is below one
        not_a_count,        // a payment count below zero or no whole number: a schedule cut short
        not_an_interval,    // coupon dates no positive number of months apart: a schedule running backwards
        fractional_months,  // a coupon date that is no whole number of months away
        repeated_date,      // a repayment or rate change dated twice
        beyond_dates,       // a coupon date past the last datetime64[ns] stamp
        too_many_dates,     // more coupon dates than months between the first and last stamps
    };
    Status status = Status::fits;
    std::vector<std::int64_t> stamps;
    std::vector<double> amounts;
    // The first coupon offset, in months, that is no whole number of months
    // (fractional_months) or that no stamp reaches (beyond_dates).
    double bad_months = 0.0;
};

// Principal and simple interest (days / 365) paid once, at the short maturity date.
Schedule zero_coupon_schedule(const BondTerms& bond);

// Months from the first datetime64[ns] stamp's month to the last one's: no
// schedule of coupon dates a whole, nonzero number of months apart holds more
// dates than this.
extern const double kMostCouponDates;

// Coupon dates: the value date plus i coupon intervals, i = 1 .. the payment
// count. A count above kMostCouponDates is refused before anything is sized,
// and so are a count that is negative or fractional and, for a count of one or
// more, an interval of 0 months or less.
Schedule coupon_dates(const BondTerms& bond);

// The rate paid on each coupon date (an annual rate over the frequency): a
// change dated on a coupon date sets the coupons after it; the record's rate
// holds until the first change; a missing record rate takes the first later one.
// Empty when a change date repeats.
std::vector<double> coupon_period_rates(std::span<const std::int64_t> coupon_stamps, double coupon_rate,
                                        double coupon_frequency, DatedValues changes);

// Every coupon of a fixed-rate bond, and its par at the last coupon date; with
// `repayments` (null: the bond repays at maturity) par is repaid in the shares
// given, the last date paying whatever is still outstanding. `rate_changes`
// null keeps the record's rate throughout.
Schedule coupon_schedule(const BondTerms& bond, const DatedValues* repayments,
                         const DatedValues* rate_changes);

// The same with the rate of each coupon period given (one per coupon date, as
// coupon_period_rates gives them).
Schedule coupon_schedule_at_rates(const BondTerms& bond, const DatedValues* repayments,
                                  std::span<const double> period_rates);

// Whole days from `stamp` to each payment over the length of the payment's
// calendar year (366 in a leap year); only payments after `stamp` are kept,
// in their order.
struct Tenors {
    std::vector<double> years;
    std::vector<double> amounts;
};
Tenors payments_after(std::span<const std::int64_t> pay_stamps, std::span<const double> amounts,
                      std::int64_t stamp);

// Dated payments re-dated at many days: the length of each payment's year is
// worked out once (0 for a payment without a date, which is never kept).
struct DatedPayments {
    std::vector<std::int64_t> stamps;
    std::vector<double> amounts;
    std::vector<double> year_days;
    bool ascending = true;  // dated throughout, in ascending order: the payments still due are a tail

    DatedPayments() = default;
    DatedPayments(std::span<const std::int64_t> pay_stamps, std::span<const double> pay_amounts);
};

// The payments after `stamp`, as above, appended to `years` and `amounts`; the count appended.
std::size_t append_payments_after(const DatedPayments& payments, std::int64_t stamp,
                                  std::vector<double>& years, std::vector<double>& amounts);

}  // namespace norvane::core::bonds
