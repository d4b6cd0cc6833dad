// Look-through of holdings: a holding that stands for a basket (an index
// future on its index) replaced by the basket's members, each weighted by the
// holding's weight times its share of the basket, netted with what is held
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::holdings {

// Summed weights on a dates x members grid; a cell that nothing reached stays
// absent, one reached only by missing weights holds 0.0.
class WeightGrid {
  public:
    WeightGrid(std::size_t dates, std::size_t members);

    // Adds one weight to a cell (a NaN weight marks the cell without adding).
    void add(std::size_t date, std::size_t member, double weight) noexcept;

    // Adds a basket holding: for each basket row r held on grid date
    // date_of_row[r] (-1: not on the grid) with weight held[r], the row of
    // member shares times the weight, member c landing in grid column
    // member_col[c]. A row whose weight or any product is NaN adds nothing.
    void add_basket(const Panel<const double>& shares, std::span<const std::int64_t> date_of_row,
                    std::span<const double> held, std::span<const std::size_t> member_col);

    bool present(std::size_t date, std::size_t member) const noexcept {
        return present_[date * members_ + member];
    }
    double weight(std::size_t date, std::size_t member) const noexcept {
        return sums_[date * members_ + member];
    }
    std::size_t dates() const noexcept { return dates_; }
    std::size_t members() const noexcept { return members_; }

  private:
    std::size_t dates_, members_;
    std::vector<double> sums_;
    std::vector<unsigned char> present_;
    std::vector<double> row_;
};

}  // namespace norvane::core::holdings
