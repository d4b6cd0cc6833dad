// Daily exposures of a stock portfolio to the factors of a risk model: stock
// rows of weights and of factor loadings joined on (day, stock), loadings
// carried forward stock by stock, and weighted sums per day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"
#include "core/row_codes.hpp"

namespace norvane::core::factors {

// Holdings: one row per (day, stock) held, its day and stock as codes into
// tables over the level labels, its weight and return (either may be NaN).
struct HoldingRows {
    RowCodes day;                        // codes into `days`, none missing
    std::span<const std::int64_t> days;  // day number of each code
    RowCodes stock;                      // codes into `stocks`; a missing one is a stock of its own
    // Each stock code's place in the order of each day's sums: distinct, in
    // [0, stocks.size()); the stock of a missing code comes after all of them.
    std::span<const std::int32_t> stocks;
    std::span<const double> weight;
    std::span<const double> ret;
    // Whether some row carries each day code, where the caller has read that
    // already; left empty, it is read here.
    std::span<const std::uint8_t> day_used = {};

    std::size_t size() const noexcept { return day.size; }
};

// Loadings: one row per (effective day, stock), one column per factor.
struct LoadingRows {
    RowCodes day;                        // codes into `days`, none missing
    std::span<const std::int64_t> days;  // effective day of each code
    RowCodes stock;                      // codes into `stocks`; a missing one meets no holding
    // The holdings' place of each stock code, or a negative number for a stock
    // nobody holds.
    std::span<const std::int32_t> stocks;
    Panel<const double> values;                   // rows x factors, row- or column-major: read where it lies
    std::span<const std::uint8_t> day_used = {};  // as for the holdings

    std::size_t size() const noexcept { return day.size; }
};

// Sums per day over the union of the days that the rows of either side carry
// (ascending, distinct), each a days x factors panel, row-major.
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
// Of several rows of one (day, stock) on either side, the last stands. Each
// day's cells are summed over its stocks in their order, whatever the order of
// the rows. Rows read in place: the work is a few small tables, unless rows
// come in an order that needs a permutation (holdings not grouped by day with
// stocks ascending in each day, or scattered over few stocks of many days;
// loadings of one stock apart or out of day order).
DailySums daily_sums(const HoldingRows& holdings, const LoadingRows& loadings);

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
