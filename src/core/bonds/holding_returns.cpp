#include "core/bonds/holding_returns.hpp"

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
        const double repaid = rows.residual_principal[p] - rows.residual_principal[i];
        const auto days = static_cast<double>(time::days_between(rows.stamp[p], rows.stamp[i]));
        const double one_day = rows.accrued_interest_eod[i] - rows.accrued_interest_intraday[i];
        // Accrued interest that fell (or stood still) was paid out as a coupon:
        // what stood at the last valuation, plus the accrual of the days in
        // between, less what has accrued again by this morning.
        double coupon = 0.0;
        if (!(rows.accrued_interest_eod[i] - rows.accrued_interest_eod[p] > 0.0)) {
            coupon =
                rows.accrued_interest_eod[p] + (days - 1.0) * one_day - rows.accrued_interest_intraday[i];
            if (std::isnan(coupon)) coupon = 0.0;
        }
        const double base = rows.dirty_price_eod[p];
        holding[k] = settled((rows.dirty_price_eod[i] + repaid + coupon - base) / base, rule);
        if (with_clean) clean[k] = settled((rows.clean_price[i] + repaid - rows.clean_price[p]) / base, rule);
        if (with_principal) principal[k] = repaid;
    }
}

HoldingReturns holding_returns(const ValuationRows& rows, std::int64_t n_bonds, Unpriced rule) {
    const std::size_t n = rows.size();
    std::vector<std::size_t> every(n);
    std::iota(every.begin(), every.end(), std::size_t{0});
    HoldingReturns out{std::vector<double>(n), std::vector<double>(rows.clean_price.empty() ? 0 : n),
                       std::vector<double>(n)};
    holding_returns(rows, every, n_bonds, rule, out.holding, out.clean, out.principal);
    return out;
}

}  // namespace norvane::core::bonds
