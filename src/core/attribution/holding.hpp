// Holding returns of classified holdings and their sums over a period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::attribution {

// Per date, the sum over the classes of weight x return; a missing product is
// skipped, and a date without any product holds 0.
void holding_returns(Panel<const double> weights, Panel<const double> returns,
                     std::span<double> out) noexcept;

// The period value of a daily series: the sum of each date's value times its
// linking coefficient. A missing value on either side makes it missing.
double linked_sum(std::span<const double> daily, std::span<const double> linking) noexcept;

// Sums of a long frame's rows per date as pandas' grouped sum adds them:
// compensated, values that are not numbers skipped, 0 for a date without any.
// `cells` is rows x cols (row-major) and `date` the date position of each
// row (0 .. n_dates - 1); the result is n_dates x cols.
// Per group, each column's linked sum (linked_sum) over the group's rows in
// row order: `cells` is rows x cols (row-major), `group` and `date` give each
// row's group (0 .. n_groups - 1) and its position in `linking`; a row with a
// negative group or date counts nothing. The result is n_groups x cols.
std::vector<double> linked_sums(std::span<const double> cells, std::size_t cols,
                                std::span<const std::int64_t> group, std::span<const std::int64_t> date,
                                std::span<const double> linking, std::size_t n_groups);

std::vector<double> sums_by_date(std::span<const double> cells, std::size_t cols,
                                 std::span<const std::int32_t> date, std::size_t n_dates);

}  // namespace norvane::core::attribution
