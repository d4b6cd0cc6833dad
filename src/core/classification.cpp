/*
 * Averages returns by weight over a grid of dates and classes. classes_of_rows turns row keys into
 * class codes, class_sums adds weights and products into the grid's cells, and mean_returns
 * divides the one by the other. Negative codes leave a row out, while codes past the end throw.
 */
#include "core/classification.hpp"

#include <cmath>
#include <stdexcept>

namespace norvane::core::classification {

std::vector<std::int32_t> classes_of_rows(std::span<const std::int64_t> key_of_row,
                                          std::span<const std::int32_t> class_of_key) {
    std::vector<std::int32_t> out(key_of_row.size(), kNoClass);
    for (std::size_t i = 0; i < key_of_row.size(); ++i) {
        const std::int64_t key = key_of_row[i];
        if (key < 0) continue;
        if (static_cast<std::uint64_t>(key) >= class_of_key.size())
            throw std::invalid_argument("row key out of range");
        out[i] = class_of_key[static_cast<std::size_t>(key)];
    }
    return out;
}

Sums class_sums(std::span<const std::int64_t> date_of_row, std::span<const std::int32_t> class_of_row,
                std::span<const double> weight, std::span<const double> ret, std::size_t n_dates,
                std::size_t n_classes) {
    const std::size_t n = date_of_row.size();
    if (class_of_row.size() != n || weight.size() != n || ret.size() != n)
        throw std::invalid_argument("rows of different lengths");
    Sums s;
    s.n_dates = n_dates;
    s.n_classes = n_classes;
    s.weight.assign(n_dates * n_classes, 0.0);
    s.weighted.assign(n_dates * n_classes, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t d = date_of_row[i];
        const std::int32_t c = class_of_row[i];
        if (d < 0 || c < 0) continue;
        if (static_cast<std::uint64_t>(d) >= n_dates || static_cast<std::size_t>(c) >= n_classes)
            throw std::invalid_argument("date or class code out of range");
        // With 3 classes, date 2 and class 1 fall in cell 2 * 3 + 1 = 7.
        const std::size_t cell = static_cast<std::size_t>(d) * n_classes + static_cast<std::size_t>(c);
        const double w = weight[i];
        if (std::isnan(w)) continue;
        s.weight[cell] += w;
        const double product = w * ret[i];
        // The weight was already added above, so a NaN return still dilutes the mean: weights 0.5
        // and 0.5 with returns 0.1 and NaN give 0.05 / 1.0.
        if (!std::isnan(product)) s.weighted[cell] += product;
    }
    return s;
}

std::vector<double> mean_returns(const Sums& sums, ZeroWeight rule) {
    std::vector<double> out(sums.weight.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double w = sums.weight[i];
        // The test is exact, so weights that cancel only up to rounding are still divided. A cell
        // without rows also has weight 0.
        out[i] = (rule == ZeroWeight::kZeroReturn && w == 0.0) ? 0.0 : sums.weighted[i] / w;
    }
    return out;
}

}  // namespace norvane::core::classification
