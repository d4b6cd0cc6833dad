/*
 * Turns days and stocks into industry columns: industry_on settles one cell, classify lays the
 * cells out stock by stock within each day, and one_hot expands such a list into rows of 0 and 1.
 * Column numbers follow first appearance, so they depend on the order of days and stocks and have
 * meaning only beside the `industries` they came with.
 */
#include "core/sectorbook.hpp"

#include <cstring>

namespace norvane::core::sectorbook {

std::int32_t industry_on(const Stock& stock, std::int64_t day) noexcept {
    // Both ends count: a stock is still classified on its delisting day.
    if (stock.spells.empty() || day < stock.listed || day > stock.delisted) return kNoIndustry;
    // Newest first: the first spell already started is the one in force.
    for (const Spell& s : stock.spells)
        if (s.start <= day) return s.industry;
    return kNoIndustry;
}

Classification classify(std::span<const std::int64_t> days, std::span<const Stock* const> stocks,
                        std::size_t n_codes) {
    Classification out;
    out.column.resize(days.size() * stocks.size(), kNoIndustry);
    std::vector<std::int32_t> column_of_code(n_codes, kNoIndustry);
    std::size_t cell = 0;
    for (const std::int64_t day : days) {
        for (const Stock* stock : stocks) {
            const std::int32_t code = industry_on(*stock, day);
            if (code != kNoIndustry) {
                std::int32_t& col = column_of_code[static_cast<std::size_t>(code)];
                // Codes met as 7, 3, 7 become columns 0, 1, 0, with `industries` holding 7, 3.
                if (col == kNoIndustry) {
                    col = static_cast<std::int32_t>(out.industries.size());
                    out.industries.push_back(code);
                }
                out.column[cell] = col;
            }
            ++cell;
        }
    }
    return out;
}

void one_hot(std::span<const std::int32_t> column, std::size_t n_columns, std::int8_t* out) noexcept {
    if (n_columns == 0) return;
    // A row without an industry keeps its zeros. `out` needs room for column.size() * n_columns
    // bytes.
    std::memset(out, 0, column.size() * n_columns);
    for (std::size_t r = 0; r < column.size(); ++r)
        if (column[r] != kNoIndustry) out[r * n_columns + static_cast<std::size_t>(column[r])] = 1;
}

}  // namespace norvane::core::sectorbook
