// Benchmark series from quotes: day-on-day changes of an index's price and the
// one-date share of an annual rate.
#pragma once

#include <span>
#include <vector>

namespace norvane::core::benchmark {

// Day-on-day change of a price series after carrying the last price forward
// over missing ones: out[i] = p[i] / p[i-1] - 1. out[0], and every change
// before the first price, is NaN; a zero base gives what IEEE division gives.
std::vector<double> padded_changes(std::span<const double> prices);

// (1 + r)^exponent - 1 for each rate r; a missing rate stays missing.
std::vector<double> compounded_shares(std::span<const double> rates, double exponent);

}  // namespace norvane::core::benchmark
