// Level-1 industry of each (date, stock) cell from per-stock classification
// histories, and the one-hot matrix of the result. Days are days since
// 1970-01-01; industries are small codes chosen by the caller.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace norvane::core::sectorbook {

inline constexpr std::int32_t kNoIndustry = -1;

// One classification of a stock, in force from `start` until the next one starts.
struct Spell {
    std::int64_t start;
    std::int32_t industry;  // kNoIndustry: a classification without a usable name
};

struct Stock {
    std::vector<Spell> spells;  // newest first; equal starts in delivery order
    // Both bounds belong to the stock's life.
    std::int64_t listed = std::numeric_limits<std::int64_t>::min();
    std::int64_t delisted = std::numeric_limits<std::int64_t>::max();
};

// The industry of the stock on the day, or kNoIndustry.
std::int32_t industry_on(const Stock& stock, std::int64_t day) noexcept;

struct Classification {
    // Industry code of each column, in the order first met walking the cells.
    std::vector<std::int32_t> industries;
    // Column of each cell (dates outer, stocks inner), or kNoIndustry.
    std::vector<std::int32_t> column;
};

// Classifies every (day, stock) pair; `stocks[j]` may repeat a stock. Codes of
// the histories must lie in [0, n_codes).
Classification classify(std::span<const std::int64_t> days, std::span<const Stock* const> stocks,
                        std::size_t n_codes);

// Writes the cells x columns one-hot matrix, row by row, into `out`, which
// holds column.size() * n_columns bytes.
void one_hot(std::span<const std::int32_t> column, std::size_t n_columns, std::int8_t* out) noexcept;

}  // namespace norvane::core::sectorbook
