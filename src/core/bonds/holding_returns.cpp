#include "core/bonds/holding_returns.hpp"

#include <cmath>
#include <limits>

#include "core/dates.hpp"

namespace norvane::core::bonds {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

double or_zero(double x) noexcept {
    return std::isnan(x) ? 0.0 : x;
}

}  // namespace

HoldingReturns holding_returns(const ValuationRows& rows, std::int64_t n_bonds) {
    const std::size_t n = rows.size();
    HoldingReturns out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                       std::vector<double>(n, kNaN)};
    std::vector<std::size_t> previous(static_cast<std::size_t>(n_bonds), kNone);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::size_t>(rows.bond[i]);
        const std::size_t p = previous[b];
        previous[b] = i;
        if (p == kNone) continue;

        const double principal = rows.residual_principal[p] - rows.residual_principal[i];
        const double days = static_cast<double>(day_of_nanos(rows.stamp[i] - rows.stamp[p]));
        const double one_day = rows.accrued_interest_eod[i] - rows.accrued_interest_intraday[i];
        // An accrued interest that did not rise was paid out: what had accrued
        // by the previous row, plus the days in between, less the new period's start.
        double coupon = 0.0;
        if (!(rows.accrued_interest_eod[i] - rows.accrued_interest_eod[p] > 0.0))
            coupon = or_zero(rows.accrued_interest_eod[p] + (days - 1.0) * one_day -
                             rows.accrued_interest_intraday[i]);
        const double base = rows.dirty_price_eod[p];
        out.principal[i] = principal;
        out.holding[i] = or_zero((rows.dirty_price_eod[i] + principal + coupon - base) / base);
        out.clean[i] = or_zero((rows.clean_price[i] + principal - rows.clean_price[p]) / base);
    }
    return out;
}

}  // namespace norvane::core::bonds
