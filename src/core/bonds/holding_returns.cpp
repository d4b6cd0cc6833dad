/*
 * Computes per-row returns of bonds from their valuations, each row measured against the same
 * bond's previous kept row. A single forward pass holds the last row met per bond, so interleaved
 * bonds work as long as each bond's own rows ascend by date. A bond that stops being valued gets
 * its end from final_payment, which sums what is paid after the last valuation; with_payments then
 * appends that as a row, and the view from rows() goes through holding_returns like any other.
 * There the appended row takes the payment branch instead of the price formula.
 */
#include "core/bonds/holding_returns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/time/days.hpp"

namespace norvane::core::bonds {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

double settled(double r, Unpriced rule) noexcept {
    if (rule == Unpriced::flat) return std::isnan(r) ? 0.0 : r;
    return std::isfinite(r) ? r : kNaN;
}

}  // namespace

void holding_returns(const ValuationRows& rows, std::span<const std::size_t> keep, std::int64_t n_bonds,
                     Unpriced rule, std::span<double> holding, std::span<double> clean,
                     std::span<double> principal) {
    const bool with_clean = !clean.empty() && !rows.clean_price.empty();
    const bool with_principal = !principal.empty();
    const double first = rule == Unpriced::flat ? 0.0 : kNaN;
    // Indexed by bond code, so each kept row needs a code in 0 .. n_bonds - 1.
    std::vector<std::size_t> previous(static_cast<std::size_t>(n_bonds), kNone);
    for (std::size_t k = 0; k < keep.size(); ++k) {
        const std::size_t i = keep[k];
        const auto b = static_cast<std::size_t>(rows.bond[i]);
        const std::size_t p = previous[b];
        previous[b] = i;
        if (p == kNone) {
            holding[k] = first;
            if (with_clean) clean[k] = first;
            if (with_principal) principal[k] = kNaN;
            continue;
        }
        // Principal repaid is the fall of the residual: from 100 to 50 gives 50, which offsets the
        // price drop below. It is added to prices, so both must be on one scale.
        const double repaid = rows.residual_principal[p] - rows.residual_principal[i];
        const double base = rows.dirty_price_eod[p];
        // Must come before the price formula, since an appended row has NaN prices and accruals. A
        // payment of 103 on a base of 100 returns 0.03.
        if (rows.paid_out(i)) {
            holding[k] = settled(rows.payment[i] / base - 1.0, rule);
            if (with_clean) clean[k] = settled((repaid - rows.clean_price[p]) / base, rule);
            if (with_principal) principal[k] = repaid;
            continue;
        }
        const auto days = static_cast<double>(time::days_between(rows.stamp[p], rows.stamp[i]));
        const double one_day = rows.accrued_interest_eod[i] - rows.accrued_interest_intraday[i];
        // Accrued interest that fell (or stood still) was paid out as a coupon:
        // what stood at the last valuation, plus the accrual of the days in
        // between, less what has accrued again by this morning.
        double coupon = 0.0;
        // Written as a negated comparison so that NaN accruals enter too; their NaN coupon is then
        // set to 0 instead of spoiling the return.
        if (!(rows.accrued_interest_eod[i] - rows.accrued_interest_eod[p] > 0.0)) {
            // With 2.98 accrued at the last valuation, three days between, 0.00 this morning and
            // 0.01 this evening: 2.98 + 2 * 0.01 - 0.00 = 3.00.
            coupon =
                rows.accrued_interest_eod[p] + (days - 1.0) * one_day - rows.accrued_interest_intraday[i];
            if (std::isnan(coupon)) coupon = 0.0;
        }
        holding[k] = settled((rows.dirty_price_eod[i] + repaid + coupon - base) / base, rule);
        if (with_clean) clean[k] = settled((rows.clean_price[i] + repaid - rows.clean_price[p]) / base, rule);
        if (with_principal) principal[k] = repaid;
    }
}

HoldingReturns holding_returns(const ValuationRows& rows, std::int64_t n_bonds, Unpriced rule) {
    const std::size_t n = rows.size();
    std::vector<std::size_t> every(n);
    std::iota(every.begin(), every.end(), std::size_t{0});
    // An empty clean vector switches the clean returns off in the call below.
    HoldingReturns out{std::vector<double>(n), std::vector<double>(rows.clean_price.empty() ? 0 : n),
                       std::vector<double>(n)};
    holding_returns(rows, every, n_bonds, rule, out.holding, out.clean, out.principal);
    return out;
}

std::optional<FinalPayment> final_payment(std::span<const std::int64_t> stamps,
                                          std::span<const double> amounts, std::span<const double> principal,
                                          std::int64_t last_valued, std::int64_t end) {
    // The last stamp decides alone, hence the ascending order. Payments on days 5, 12 and 20 with
    // a last valuation on day 10 sum the latter two if `end` is 25, and give none if it is 15.
    if (stamps.empty() || stamps.back() <= last_valued || stamps.back() > end) return std::nullopt;
    FinalPayment out{stamps.back(), 0.0, principal.empty() ? kNaN : 0.0};
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i] <= last_valued) continue;
        out.amount += amounts[i];
        if (!principal.empty()) out.principal += principal[i];
    }
    return out;
}

// The spans point into this object's vectors, so it must outlive them and stay unchanged
// meanwhile.
ValuationRows WithPayments::rows() const {
    return {bond,
            stamp,
            dirty_price_eod,
            accrued_interest_intraday,
            accrued_interest_eod,
            residual_principal,
            clean_price,
            payment};
}

WithPayments with_payments(const ValuationRows& rows, std::span<const PaidOut> paid) {
    const std::size_t n = rows.size(), m = n + paid.size();
    WithPayments out;
    // An empty source yields the filler throughout: without payments, the valuation rows get NaN
    // and still count as valuations.
    const auto copied = [&](std::span<const double> v, double appended) {
        std::vector<double> c(m, appended);
        if (!v.empty()) std::copy(v.begin(), v.end(), c.begin());
        return c;
    };
    out.bond.assign(rows.bond.begin(), rows.bond.end());
    out.stamp.assign(rows.stamp.begin(), rows.stamp.end());
    out.dirty_price_eod = copied(rows.dirty_price_eod, kNaN);
    out.accrued_interest_intraday = copied(rows.accrued_interest_intraday, kNaN);
    out.accrued_interest_eod = copied(rows.accrued_interest_eod, kNaN);
    out.residual_principal = copied(rows.residual_principal, 0.0);
    // Stays empty when the source is, so that no clean returns are computed from fillers.
    if (!rows.clean_price.empty()) out.clean_price = copied(rows.clean_price, 0.0);
    out.payment = copied(rows.payment, kNaN);
    for (std::size_t j = 0; j < paid.size(); ++j) {
        const PaidOut& p = paid[j];
        out.bond.push_back(p.bond);
        out.stamp.push_back(p.stamp);
        out.payment[n + j] = p.payment.amount;
        // The payments leave nothing outstanding unless they tell their principal.
        if (!std::isnan(p.payment.principal))
            out.residual_principal[n + j] = rows.residual_principal[p.last_row] - p.payment.principal;
    }
    return out;
}

}  // namespace norvane::core::bonds
