// Daily exposures of a stock portfolio to the factors of a risk model: stock
// rows of weights and of factor loadings joined on (day, stock), loadings
// carried forward stock by stock, and weighted sums per day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::factors {

// Holdings: one row per (day, stock) held. `weight` and `ret` may hold NaN.
struct HoldingRows {
    std::span<const std::int64_t> day;
    std::span<const std::int32_t> stock;
    std::span<const double> weight;
    std::span<const double> ret;

    std::size_t size() const noexcept { return day.size(); }
};

// Loadings: one row per (effective day, stock), one column per factor.
struct LoadingRows {
    std::span<const std::int64_t> day;
    std::span<const std::int32_t> stock;
    Panel<const double> values;  // rows x factors, row- or column-major: read where it lies

    std::size_t size() const noexcept { return day.size(); }
};

// Sums per day over the union of the holding and loading days (ascending,
// distinct), each a days x factors panel, row-major.
struct DailySums {
    std::vector<std::int64_t> days;
    std::size_t factors = 0;
    // sum of weight x carried loading; NaN products skipped, 0.0 where none
    std::vector<double> exposure;
    // the same with each weight over the sum of its day's weights (IEEE
    // division: a day whose weights sum to 0 gives NaN or infinities)
    std::vector<double> normalized;
    // sum of the day's own loading (never a carried one) x weight x return
    std::vector<double> loaded_return;
};

// A stock's loadings count from their effective day on, without limit of time:
// each missing cell takes the stock's latest earlier value of that factor.
// Rows of the same (day, stock) are merged, a later row's values winning.
// Stock codes lie in [0, n_stocks). Each day's cells are summed over its
// stocks in ascending code order, whatever the order of the rows.
DailySums daily_sums(const HoldingRows& holdings, const LoadingRows& loadings, std::size_t n_stocks);

// The days x factors panel `values` on `days` (ascending) carried onto each of
// `requested` (any order): the latest value at or before the requested day,
// each column on its own and NaN cells skipped; NaN before the first value.
std::vector<double> carried_to(std::span<const std::int64_t> days, std::span<const double> values,
                               std::size_t factors, std::span<const std::int64_t> requested);

// Return of the portfolio within each of the `columns` factors on each
// requested day: the day's loaded return over the exposure carried onto the
// day (`exposure`: requested x factors). A requested day without sums of its
// own, or a 0/0, gives 0.0; a non-zero sum over a zero exposure stays an
// infinity. Result: requested x columns.
std::vector<double> factor_returns(const DailySums& sums, std::span<const std::int64_t> requested,
                                   std::span<const double> exposure, std::span<const std::size_t> columns);

}  // namespace norvane::core::factors
