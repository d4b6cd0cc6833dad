// Linear derivatives (futures, exchange-traded funds): a day's price return
// split into a residual (basis or tracking error) and the underlying's move,
// the two adding up to the derivative's price return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::derivatives {

// How a derivative is quoted against its underlying. A future is quoted on its
// underlying's scale (it converges to it), so their spread is its basis; a
// fund tracking an index at a thousandth of its level, or an option, is quoted
// on a scale of its own, and only returns compare.
enum class Quote : unsigned char { kUnderlyingScale, kOwnScale };

// From price rows 0..n-1 (derivatives in `asset`, underlyings in `underlying`,
// `underlying_col[d]` the underlying column of derivative d, `quote[d]` how it
// is quoted), fills rows 0..n-2 of `residual` and `underlying_return` (row t
// for price row t+1). On the underlying's scale:
//   residual   = ((P(t) - U(t)) - (P(t-1) - U(t-1))) / P(t-1)
//   underlying = (U(t) - U(t-1)) / P(t-1)
// On its own scale:
//   underlying = (U(t) - U(t-1)) / U(t-1)
//   residual   = (P(t) - P(t-1)) / P(t-1) - underlying
// A missing price gives NaN; a zero previous price gives IEEE inf or NaN.
void split_price_returns(const Panel<const double>& asset, const Panel<const double>& underlying,
                         std::span<const std::size_t> underlying_col, std::span<const Quote> quote,
                         const Panel<double>& residual, const Panel<double>& underlying_return) noexcept;

// Weighted cells on an aligned grid: cell (i, j) is weight × return where the
// weight grid has row w_row[i] and column w_col[j] and the return grid has
// r_row[i] and r_col[j] (-1: the side has no such row or column). A cell
// missing on either side, or whose product is NaN, is 0.0.
void weighted_cells(const Panel<const double>& weight, const Panel<const double>& returns,
                    std::span<const std::int64_t> w_row, std::span<const std::int64_t> r_row,
                    std::span<const std::int64_t> w_col, std::span<const std::int64_t> r_col,
                    const Panel<double>& out) noexcept;

// Weight rows with the cell of their return: `date` the output slot, `row` and
// `col` the cell in the return grid (-1: no return there).
struct WeightedRows {
    std::span<const std::int64_t> date;
    std::span<const std::int64_t> row;
    std::span<const std::int64_t> col;
    std::span<const double> weight;
};

// Per date, the sum of weight × return over the rows held long (weight >= 0,
// into `long_side`) and over those held short (weight < 0, into `short_side`).
// A row without a return counts as 0.0, and so does a NaN product; a NaN
// weight is on neither side. Both outputs start from 0.0.
void side_returns(const WeightedRows& rows, const Panel<const double>& returns, std::span<double> long_side,
                  std::span<double> short_side) noexcept;

}  // namespace norvane::core::derivatives
