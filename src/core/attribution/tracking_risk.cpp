/*
 * Computes sample statistics in two passes, first the mean and then the deviations from it, and
 * splits a risk among classes by covariance. When the terms of all classes add up to the active
 * return on each date, with nothing missing, the shares add up to the risk, since the covariances
 * then sum to the variance of `active`.
 */
#include "core/attribution/tracking_risk.hpp"

#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

namespace norvane::core::attribution {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

double sample_std(std::span<const double> x) noexcept {
    double sum = 0.0;
    std::size_t n = 0;
    for (double v : x)
        if (!std::isnan(v)) {
            sum += v;
            ++n;
        }
    // One value would make the divisor 0, and with none the unsigned n - 1 would wrap around.
    if (n < 2) return kNaN;
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (double v : x)
        if (!std::isnan(v)) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(n - 1));
}

double sample_cov(std::span<const double> x, std::span<const double> y) noexcept {
    assert(x.size() == y.size());
    double sx = 0.0, sy = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) {
            sx += x[i];
            sy += y[i];
            ++n;
        }
    if (n < 2) return kNaN;
    const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
    double products = 0.0;
    // Must filter pairs exactly as the first pass did: the means and n cover complete pairs, so mx
    // can differ from the mean of x alone.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) products += (x[i] - mx) * (y[i] - my);
    return products / static_cast<double>(n - 1);
}

void risk_shares(std::span<const double> active, double risk, Panel<const double> terms,
                 std::span<double> out) {
    assert(active.size() == terms.rows && out.size() == terms.cols);
    // NaN compares unequal to 0, so the first test lets it by and it needs its own.
    if (!(risk != 0.0) || std::isnan(risk)) {
        for (double& v : out) v = kNaN;
        return;
    }
    // Gathers one class's values from across the rows, as sample_cov takes a contiguous span; the
    // buffer is reused for each class.
    std::vector<double> column(terms.rows);
    for (std::size_t c = 0; c < terms.cols; ++c) {
        for (std::size_t d = 0; d < terms.rows; ++d) column[d] = terms(d, c);
        out[c] = sample_cov(active, column) / risk;
    }
}

}  // namespace norvane::core::attribution
