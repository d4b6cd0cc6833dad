/*
 * Turns a bond's terms into dated amounts, and dated amounts into tenors seen from a given day. A
 * coupon bond passes through three stages: its dates are laid out, each date gets the rate of its
 * period, and the amounts follow from the par still outstanding. Terms that fit no schedule come
 * back as a status with no stamps, so callers must read the status first; arrays of unequal length
 * throw instead. The re-dating half works on any dated payments, whether or not they were laid out
 * here.
 */
#include "core/bonds/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/bonds/pricing.hpp"
#include "core/time/days.hpp"
#include "core/time/months.hpp"

namespace norvane::core::bonds {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The datetime64 value for a missing date. It is the smallest int64, so it sorts before every real
// stamp and needs its own test wherever order matters.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Sorts a copy, because the stamps run parallel to a span of values and their own order must stay.
bool has_repeats(std::span<const std::int64_t> stamps) {
    std::vector<std::int64_t> sorted(stamps.begin(), stamps.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Position of each dated value among the coupon dates, -1 where it is on none.
std::vector<std::ptrdiff_t> positions(std::span<const std::int64_t> coupon_stamps,
                                      std::span<const std::int64_t> stamps) {
    // The binary search needs ascending coupon stamps, which `coupon_dates` gives. A match is
    // exact to the nanosecond.
    std::vector<std::ptrdiff_t> at(stamps.size(), -1);
    for (std::size_t k = 0; k < stamps.size(); ++k) {
        const auto it = std::lower_bound(coupon_stamps.begin(), coupon_stamps.end(), stamps[k]);
        if (it != coupon_stamps.end() && *it == stamps[k]) at[k] = it - coupon_stamps.begin();
    }
    return at;
}

// Each empty entry from the nearest earlier one.
void fill_forward(std::vector<double>& v) {
    // Starts at 1, so empty entries at the front stay NaN for the caller to settle.
    for (std::size_t i = 1; i < v.size(); ++i)
        if (std::isnan(v[i])) v[i] = v[i - 1];
}

// The smallest int64 is kNaT, so the first real stamp is one above it. The stamps run from
// September 1677 to April 2262: 585 * 12 + 4 - 9 = 7015 months.
constexpr double months_of_stamps() {
    const time::CivilDate first = time::civil_from_days(time::day_of_nanos(kNaT + 1));
    const time::CivilDate last =
        time::civil_from_days(time::day_of_nanos(std::numeric_limits<std::int64_t>::max()));
    return (last.year - first.year) * 12.0 + static_cast<double>(last.month) -
           static_cast<double>(first.month);
}

}  // namespace

const double kMostCouponDates = months_of_stamps();

// The year is 365 days here even in a leap year, unlike the tenors. Par 100 at 0.03 over 182 days
// pays 100 + 100 * (182 / 365 * 0.03) = 101.4959.
Schedule zero_coupon_schedule(const BondTerms& bond) {
    const double tenor =
        static_cast<double>(time::days_between(bond.value_date, bond.short_maturity_date)) / 365.0;
    const double principal = bond.par_value;
    const double coupon = bond.par_value * (tenor * bond.coupon_rate);
    return {Schedule::Status::fits, {bond.short_maturity_date}, {principal + coupon}, 0.0};
}

Schedule coupon_dates(const BondTerms& bond) {
    Schedule out;
    const double total = bond.total_payment_number;
    // A count of -1 or 2.5 stops here. NaN and positive infinity pass on to the tests below: NaN
    // ends as no_coupon_date, and infinity, given a valid interval, as too_many_dates.
    if (total < 0.0 || (std::isfinite(total) && total != std::trunc(total))) {
        out.status = Schedule::Status::not_a_count;
        return out;
    }
    const double count = std::trunc(total + 1.0) - 1.0;
    // Negated so that a NaN count is refused along with 0.
    if (!(count >= 1.0)) {
        out.status = Schedule::Status::no_coupon_date;
        return out;
    }
    if (bond.coupon_interval <= 0.0) {
        out.status = Schedule::Status::not_an_interval;
        return out;
    }
    // Must come before the cast and the reserve: converting infinity or a value beyond int64 is
    // undefined, and a huge count would ask for as much memory.
    if (count > kMostCouponDates) {
        out.status = Schedule::Status::too_many_dates;
        return out;
    }
    const auto n = static_cast<std::int64_t>(count);
    out.stamps.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) {
        const double offset = static_cast<double>(i) * bond.coupon_interval;
        const auto months = time::whole_months(offset);
        if (!months) {
            // A whole count too large for any calendar lies beyond the dates as surely.
            const bool whole = !std::isnan(offset) && offset == std::trunc(offset);
            out.status = whole ? Schedule::Status::beyond_dates : Schedule::Status::fractional_months;
            out.bad_months = offset;
            out.stamps.clear();
            return out;
        }
        // Always from the value date: chained steps would drift off month ends.
        const auto stamp = time::add_months_to_stamp(bond.value_date, *months);
        if (!stamp) {
            out.status = Schedule::Status::beyond_dates;
            out.bad_months = offset;
            out.stamps.clear();
            return out;
        }
        out.stamps.push_back(*stamp);
    }
    return out;
}

// Example with four dates, record rate 0.03, frequency 2 and a change to 0.04 on the second date:
// the slots start as 0.03, empty, 0.04, empty, fill to 0.03, 0.03, 0.04, 0.04, and come out as
// 0.015, 0.015, 0.02, 0.02. A change whose value is NaN leaves its slot empty and so changes
// nothing.
std::vector<double> coupon_period_rates(std::span<const std::int64_t> coupon_stamps, double coupon_rate,
                                        double coupon_frequency, DatedValues changes) {
    if (has_repeats(changes.stamps)) return {};
    const std::size_t n = coupon_stamps.size();
    std::vector<double> rate(n, kNaN);
    // A change that falls on no coupon date is passed over, whereas a repayment off the dates
    // refuses the whole schedule.
    const auto at = positions(coupon_stamps, changes.stamps);
    // A change on coupon date k sets the coupon paid on k + 1; one on the last date falls away.
    for (std::size_t k = 0; k < at.size(); ++k)
        if (at[k] >= 0 && static_cast<std::size_t>(at[k]) + 1 < n)
            rate[static_cast<std::size_t>(at[k]) + 1] = changes.values[k];
    // Has to precede the lines below, which read rate[0] and compute n - 1.
    if (n == 0) return rate;
    rate[0] = coupon_rate;
    fill_forward(rate);
    // Finds work only when the record's rate is NaN, since the forward fill has closed every other
    // gap.
    for (std::size_t i = n - 1; i-- > 0;)
        if (std::isnan(rate[i])) rate[i] = rate[i + 1];
    for (double& r : rate) r /= coupon_frequency;
    return rate;
}

Schedule coupon_schedule(const BondTerms& bond, const DatedValues* repayments,
                         const DatedValues* rate_changes) {
    const Schedule dates = coupon_dates(bond);
    if (dates.status != Schedule::Status::fits) return dates;
    const std::vector<double> rates =
        rate_changes
            ? coupon_period_rates(dates.stamps, bond.coupon_rate, bond.coupon_frequency, *rate_changes)
            : std::vector<double>(dates.stamps.size(), bond.coupon_rate / bond.coupon_frequency);
    // Schedules that fit have at least one date, so the empty result for a repeated change always
    // differs in size.
    if (rates.size() != dates.stamps.size()) return {Schedule::Status::repeated_date, {}, {}, 0.0};
    return coupon_schedule_at_rates(bond, repayments, rates);
}

Schedule coupon_schedule_at_rates(const BondTerms& bond, const DatedValues* repayments,
                                  std::span<const double> period_rates) {
    Schedule out = coupon_dates(bond);
    if (out.status != Schedule::Status::fits) return out;
    const std::size_t n = out.stamps.size();
    // Tested after the status, so a bond without a schedule reports its reason whatever rates came
    // with it.
    if (period_rates.size() != n) throw std::invalid_argument("one rate per coupon date");
    const std::span<const double> rate = period_rates;

    // `outstanding[i]` is the par that earns the coupon of date i, before that day's repayment;
    // `principal[i]` is the par repaid that day.
    std::vector<double> principal(n, 0.0), outstanding(n, bond.par_value);
    if (repayments) {
        std::vector<std::int64_t> stamps;
        std::vector<double> shares;
        for (std::size_t k = 0; k < repayments->stamps.size(); ++k) {
            const std::int64_t s = repayments->stamps[k];
            // Dropped before the date tests, so an undated or later repayment can neither be off
            // the grid nor count as repeated.
            if (s != kNaT && s <= bond.short_maturity_date) {
                stamps.push_back(s);
                shares.push_back(repayments->values[k]);
            }
        }
        const auto at = positions(out.stamps, stamps);
        if (std::find(at.begin(), at.end(), -1) != at.end()) {
            out.status = Schedule::Status::off_grid;
            out.stamps.clear();
            return out;
        }
        if (has_repeats(stamps)) {
            out.status = Schedule::Status::repeated_date;
            out.stamps.clear();
            return out;
        }
        // Residual after each repayment (a missing share leaves a gap, as a
        // running sum that skips it does), carried into the next period.
        std::vector<double> residual_at(n, kNaN);
        // The sum runs in the order of the data, so repayments are expected in ascending date
        // order.
        double repaid = 0.0;
        for (std::size_t k = 0; k < stamps.size(); ++k) {
            const auto i = static_cast<std::size_t>(at[k]);
            if (std::isnan(shares[k])) continue;
            repaid += shares[k];
            residual_at[i] = bond.par_value - repaid * bond.par_value;
            principal[i] = shares[k] * bond.par_value;
        }
        // A repayment lowers the coupons from the next date on, hence the shift by one. With par
        // 100, four dates, a share of 0.5 on the second and a period rate of 0.02, outstanding is
        // 100, 100, 50, 50, and the amounts are 2, 52, 1, 51.
        std::vector<double> carried(n, kNaN);
        for (std::size_t i = 1; i < n; ++i) carried[i] = residual_at[i - 1];
        fill_forward(carried);
        for (std::size_t i = 0; i < n; ++i)
            outstanding[i] = std::isnan(carried[i]) ? bond.par_value : carried[i];
    }
    // The last date pays all that is still outstanding, a repayment due that day included.
    principal[n - 1] = outstanding[n - 1];

    out.amounts.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.amounts[i] = outstanding[i] * rate[i] + principal[i];
    return out;
}

DatedPayments::DatedPayments(std::span<const std::int64_t> pay_stamps, std::span<const double> pay_amounts)
    : stamps(pay_stamps.begin(), pay_stamps.end()),
      amounts(pay_amounts.begin(), pay_amounts.end()),
      year_days(pay_stamps.size(), 0.0) {
    if (pay_stamps.size() != pay_amounts.size()) throw std::invalid_argument("one amount per payment date");
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i] != kNaT) year_days[i] = days_in_year_of(time::day_of_nanos(stamps[i]));
        // Equal stamps keep the flag. The kNaT test is needed for the first payment, which has no
        // predecessor to compare with.
        ascending = ascending && stamps[i] != kNaT && (i == 0 || stamps[i - 1] <= stamps[i]);
    }
}

std::size_t append_payments_after(const DatedPayments& payments, std::int64_t stamp,
                                  std::vector<double>& years, std::vector<double>& amounts) {
    const std::size_t before = years.size();
    // A payment is due a whole day or more after the stamp: in ascending
    // payments, from the first such one on.
    std::size_t first = 0;
    // The binary search is valid only on ascending stamps; otherwise the loop starts at 0 and its
    // own tests pick the payments, with the same result.
    if (payments.ascending)
        first = static_cast<std::size_t>(
            std::partition_point(payments.stamps.begin(), payments.stamps.end(),
                                 [&](std::int64_t pay) { return time::days_between(stamp, pay) < 1; }) -
            payments.stamps.begin());
    for (std::size_t i = first; i < payments.stamps.size(); ++i) {
        if (payments.stamps[i] == kNaT) continue;
        const double t =
            static_cast<double>(time::days_between(stamp, payments.stamps[i])) / payments.year_days[i];
        if (t > 0.0) {
            years.push_back(t);
            amounts.push_back(payments.amounts[i]);
        }
    }
    // Entries already in the vectors are left alone, so the tenors of several days can share them,
    // split by these counts.
    return years.size() - before;
}

// Prepares the payments anew on each call; for many days, build one `DatedPayments` and call
// `append_payments_after`.
Tenors payments_after(std::span<const std::int64_t> pay_stamps, std::span<const double> amounts,
                      std::int64_t stamp) {
    Tenors out;
    out.years.reserve(pay_stamps.size());
    out.amounts.reserve(pay_stamps.size());
    append_payments_after(DatedPayments(pay_stamps, amounts), stamp, out.years, out.amounts);
    return out;
}

}  // namespace norvane::core::bonds
