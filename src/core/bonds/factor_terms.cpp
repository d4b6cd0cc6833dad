#include "core/bonds/factor_terms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace norvane::core::bonds {

namespace {

std::optional<double> compounding(const Repricing& bond) noexcept {
    if (bond.frequency && *bond.frequency == 0.0) return std::nullopt;
    return bond.frequency;
}

// The payments' dirty prices at three yields in one pass. A single payment is
// discounted as bonds::price_at_yield does, to the bit; several compound
// through one logarithm per yield and an exponential per payment, which agrees
// with its power per payment to a few units in the last place at a quarter of
// the cost (three discountings of up to 60 payments for every bond-day).
std::array<double, 3> prices_at(const Repricing& bond, std::optional<double> frequency,
                                const std::array<double, 3>& ytm) {
    const std::size_t n = std::min(bond.tenors.size(), bond.amounts.size());
    std::array<double, 3> price{0.0, 0.0, 0.0};
    if (n == 1) {
        for (std::size_t k = 0; k < 3; ++k)
            price[k] += bond.amounts[0] * (1.0 / (1.0 + ytm[k] * bond.tenors[0]));
        return price;
    }
    const double f = frequency.value_or(1.0);
    std::array<double, 3> log_base;
    for (std::size_t k = 0; k < 3; ++k) log_base[k] = std::log(1.0 + ytm[k] / f);
    for (std::size_t i = 0; i < n; ++i) {
        const double periods = bond.tenors[i] * f;
        for (std::size_t k = 0; k < 3; ++k) price[k] += bond.amounts[i] * std::exp(-periods * log_base[k]);
    }
    return price;
}

}  // namespace

ModelPrices model_prices(const Repricing& bond, const curves::LinearCurve& issuer,
                         const curves::LinearCurve& treasury_now,
                         const curves::LinearCurve& treasury_before) {
    const double rolled =
        bond.previous_ytm + (issuer(bond.current_time_to_maturity) - issuer(bond.previous_time_to_maturity));
    const double t = bond.current_time_to_maturity;
    const double shifted = bond.previous_ytm + (treasury_now(t) - treasury_before(t));
    const std::array<double, 3> p = prices_at(bond, compounding(bond), {bond.previous_ytm, rolled, shifted});
    // Scaled so that the previous yield reprices the valuation's dirty price,
    // whatever the scale of the payment amounts.
    const double adjust = bond.previous_dirty_price / p[0];
    return {p[1] * adjust, p[2] * adjust};
}

void factor_terms(const DayRows& rows, const std::array<double, 8>& spot_change, double mean_spot_change,
                  Panel<double> out) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double base = rows.previous_dirty_price[i];
        const double carry_clean = rows.carry_price[i] - rows.previous_accrued_interest[i];
        const double change_clean = rows.change_price[i] - rows.previous_accrued_interest[i];
        const double now = rows.current_clean_price[i] + rows.principal_payment[i];
        const double interest_rate = (change_clean - carry_clean) / base;
        out(i, kChange) = (now - carry_clean) / base;
        out(i, kCarry) = (carry_clean - rows.previous_clean_price[i]) / base;
        out(i, kSpread) = (now - change_clean) / base;
        out(i, kInterestRate) = interest_rate;
        if (!rows.has_exposure[i]) {
            for (std::size_t c = kDuration; c < kTermCount; ++c) out(i, c) = kNaN;
            continue;
        }
        double duration = 0.0;
        for (std::size_t k = 0; k < kKeyTenors.size(); ++k) {
            const double term = -(rows.key_rate_durations(i, k) * spot_change[k]);
            out(i, kKeyRate0 + k) = term;
            if (!std::isnan(term)) duration += term;
        }
        const double convexity = rows.convexity[i] * (mean_spot_change * mean_spot_change) / 2.0;
        out(i, kDuration) = duration;
        out(i, kConvexity) = convexity;
        out(i, kHigherOrder) = interest_rate - duration - convexity;
    }
}

void paid_out_terms(double clean_return, std::span<double> out) noexcept {
    std::fill(out.begin(), out.end(), 0.0);
    out[kCarry] = clean_return;
}

namespace {

// numpy's pairwise summation, so that a mean agrees with pandas' to the bit.
double pairwise_sum(const double* a, std::size_t n) noexcept {
    if (n < 8) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += a[i];
        return s;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t k = 0; k < 8; ++k) r[k] = a[k];
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (std::size_t k = 0; k < 8; ++k) r[k] += a[i + k];
        double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) s += a[i];
        return s;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum(a, half) + pairwise_sum(a + half, n - half);
}

}  // namespace

double mean_of_numbers(std::span<const double> values) {
    std::vector<double> filled(values.begin(), values.end());
    std::size_t n = 0;
    for (double& v : filled) {
        if (std::isnan(v))
            v = 0.0;
        else
            ++n;
    }
    return n ? pairwise_sum(filled.data(), filled.size()) / static_cast<double>(n)
             : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace norvane::core::bonds
