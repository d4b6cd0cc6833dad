/*
 * Sums weights into a flat row-major grid, with a flag per cell that tells a sum of zero from a
 * cell never reached. Basket rows pass through the same add as single weights, so both net in one
 * cell.
 */
#include "core/holdings/lookthrough.hpp"

#include <cmath>

namespace norvane::core::holdings {

WeightGrid::WeightGrid(std::size_t dates, std::size_t members)
    : dates_(dates), members_(members), sums_(dates * members, 0.0), present_(dates * members, 0) {}

void WeightGrid::add(std::size_t date, std::size_t member, double weight) noexcept {
    const std::size_t k = date * members_ + member;
    present_[k] = 1;
    if (!std::isnan(weight)) sums_[k] += weight;
}

void WeightGrid::add_basket(const Panel<const double>& shares, std::span<const std::int64_t> date_of_row,
                            std::span<const double> held, std::span<const std::size_t> member_col) {
    row_.resize(shares.cols);
    for (std::size_t r = 0; r < shares.rows; ++r) {
        if (date_of_row[r] < 0 || std::isnan(held[r])) continue;
        // The products are collected in row_ first, so a NaN in a late column leaves the grid
        // untouched.
        bool whole = true;
        for (std::size_t c = 0; c < shares.cols && whole; ++c) {
            row_[c] = shares(r, c) * held[r];
            whole = !std::isnan(row_[c]);
        }
        if (!whole) continue;
        const auto d = static_cast<std::size_t>(date_of_row[r]);
        // Columns that share a member_col entry add up in one cell.
        for (std::size_t c = 0; c < shares.cols; ++c) add(d, member_col[c], row_[c]);
    }
}

}  // namespace norvane::core::holdings
