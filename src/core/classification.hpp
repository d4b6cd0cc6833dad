// Weights and weight-averaged returns of classes by date, from holding rows
// that each carry a date code and a class code (codes chosen by the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::classification {

inline constexpr std::int32_t kNoClass = -1;

// The class of each row through the class of its key (an instrument, or an
// (asset type, instrument) pair): a negative key gives kNoClass.
std::vector<std::int32_t> classes_of_rows(std::span<const std::int64_t> key_of_row,
                                          std::span<const std::int32_t> class_of_key);

// Sums over a dates x classes grid, row by row (date-major).
struct Sums {
    std::size_t n_dates = 0;
    std::size_t n_classes = 0;
    // A missing weight adds nothing.
    std::vector<double> weight;
    // weight x return, over the rows where the product is a number: a weight
    // without a return (or a return without a weight) adds nothing.
    std::vector<double> weighted;
};

// Rows with a negative date or class code are left out. Throws
// std::invalid_argument when the spans differ in length or a code is out of range.
Sums class_sums(std::span<const std::int64_t> date_of_row, std::span<const std::int32_t> class_of_row,
                std::span<const double> weight, std::span<const double> ret, std::size_t n_dates,
                std::size_t n_classes);

enum class ZeroWeight {
    // weighted / weight as it falls: 0/0 is NaN, x/0 infinite.
    kFloatingPoint,
    // A cell whose weights add up to 0 returns 0: long and short holdings
    // that offset must not give an infinite class return.
    kZeroReturn,
};

// The weight-averaged return of each cell.
std::vector<double> mean_returns(const Sums& sums, ZeroWeight rule);

}  // namespace norvane::core::classification
