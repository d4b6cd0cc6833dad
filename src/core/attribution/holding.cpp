/*
 * Reduces returns to daily values and daily values to period values. Holding returns are summed
 * across classes per date; linking then weights each date by its coefficient, for one series or
 * for each group and column of a long frame. Missing values are treated in two ways: the sums
 * within a date skip them, while the linked sums let a NaN through to the result.
 */
#include "core/attribution/holding.hpp"

#include <cassert>
#include <cmath>

namespace norvane::core::attribution {

void holding_returns(Panel<const double> weights, Panel<const double> returns,
                     std::span<double> out) noexcept {
    assert(out.size() == weights.rows);
    for (std::size_t d = 0; d < weights.rows; ++d) {
        double sum = 0.0;
        for (std::size_t c = 0; c < weights.cols; ++c) {
            const double product = weights(d, c) * returns(d, c);
            if (!std::isnan(product)) sum += product;
        }
        out[d] = sum;
    }
}

double linked_sum(std::span<const double> daily, std::span<const double> linking) noexcept {
    assert(daily.size() == linking.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < daily.size(); ++i) sum += daily[i] * linking[i];
    return sum;
}

std::vector<double> linked_sums(std::span<const double> cells, std::size_t cols,
                                std::span<const std::int64_t> group, std::span<const std::int64_t> date,
                                std::span<const double> linking, std::size_t n_groups) {
    // Listing each group's rows once, in ascending order, keeps the coefficients and each column's
    // daily values aligned by position. A group without rows gets 0 in each column.
    std::vector<std::vector<std::size_t>> rows(n_groups);
    for (std::size_t r = 0; r < group.size(); ++r)
        if (group[r] >= 0 && date[r] >= 0) rows[static_cast<std::size_t>(group[r])].push_back(r);
    std::vector<double> out(n_groups * cols, 0.0), daily, coefficients;
    for (std::size_t g = 0; g < n_groups; ++g) {
        coefficients.clear();
        for (std::size_t r : rows[g]) coefficients.push_back(linking[static_cast<std::size_t>(date[r])]);
        for (std::size_t c = 0; c < cols; ++c) {
            daily.clear();
            for (std::size_t r : rows[g]) daily.push_back(cells[r * cols + c]);
            out[g * cols + c] = linked_sum(daily, coefficients);
        }
    }
    return out;
}

std::vector<double> sums_by_date(std::span<const double> cells, std::size_t cols,
                                 std::span<const std::int32_t> date, std::size_t n_dates) {
    std::vector<double> sum(n_dates * cols, 0.0), carried(n_dates * cols, 0.0);
    for (std::size_t r = 0; r < date.size(); ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const double v = cells[r * cols + c];
            // Skipped before either buffer is touched, since a NaN would stay in the sum and in
            // its correction for all later rows of that date.
            if (std::isnan(v)) continue;
            const std::size_t k = static_cast<std::size_t>(date[r]) * cols + c;
            // Kahan: `carried` keeps what the last addition lost.
            const double y = v - carried[k];
            const double t = sum[k] + y;
            // Must run before sum[k] is overwritten, and in this order of operations, as
            // algebraically it is zero. Adding 1 to 1e16 leaves 1e16 and carries -1; the next 1 is
            // then added as 2, giving 1e16 + 2.
            carried[k] = t - sum[k] - y;
            sum[k] = t;
        }
    return sum;
}

}  // namespace norvane::core::attribution
