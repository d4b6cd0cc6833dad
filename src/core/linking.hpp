// Carino's logarithmic linking: the day factors, the period scale and the
// coefficients that turn daily attribution terms into period terms.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::linking {

// Growth factor of a return series, the product of (1 + r) over the present
// (non-NaN) returns; 1 for an empty series.
double growth_factor(std::span<const double> returns) noexcept;

// A present daily return below -1 loses more than the whole value: no
// attribution can be drawn from it.
bool has_return_below_minus_one(std::span<const double> returns) noexcept;

// (P - B) / (ln P - ln B), or its limit B when the two growth factors are equal.
double period_scale(double p_nv, double b_nv) noexcept;

// (ln(1 + p) - ln(1 + b)) / (p - b), or its limit 1 / (1 + b) as p -> b wherever
// the ratio is not finite (p == b, p == -1, p < -1, a missing side).
double day_factor(double p, double b) noexcept;

// out[i] = a * day_factor(p[i], b[i]); the three spans have one length.
void coefficients(std::span<const double> p, std::span<const double> b, double a,
                  std::span<double> out) noexcept;

// Linking coefficients by date.
struct DatedCoefficients {
    std::vector<std::int64_t> dates;
    std::vector<double> values;
};

// The coefficients with `extra` dates added, each at the coefficient of the
// next later linked date (NaN after the last), all in date order (a linked
// date before an extra one of the same date).
DatedCoefficients with_next_coefficients(std::span<const std::int64_t> dates, std::span<const double> values,
                                         std::span<const std::int64_t> extra);

}  // namespace norvane::core::linking
