// Label codes: the integer codes of an index level's values (negative for a
// missing label), and what rows and panel cells they pick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::labels {

// Positions of the rows whose level code is marked in `wanted` (one flag per
// level value), in row order. A negative code (a missing label) never matches.
std::vector<std::int64_t> rows_with_codes(std::span<const std::int64_t> codes,
                                          std::span<const std::uint8_t> wanted);

// One flag per level value: whether any row carries it.
std::vector<std::uint8_t> occurring(std::span<const std::int64_t> codes, std::size_t n_values);

// The distinct codes in order of first appearance, missing labels left out.
std::vector<std::int64_t> first_appearance(std::span<const std::int64_t> codes, std::size_t n_values);

// The first row, in row order, whose pair of codes (first[i], second[i]) an
// earlier row already holds; a row with a negative code is passed over.
std::optional<std::size_t> first_repeated_pair(std::span<const std::int64_t> first,
                                               std::span<const std::int64_t> second);

struct Gathered {
    std::vector<double> values;
    // The first row whose date or id the panel lacks; `values` is then incomplete.
    std::optional<std::size_t> miss;
};

// The panel's value for each row: row i stands at panel row
// `row_of_date[date_codes[i]]` and column `col_of_id[id_codes[i]]`, a negative
// position meaning that the panel has no such date or id.
Gathered gather(Panel<const double> panel, std::span<const std::int64_t> row_of_date,
                std::span<const std::int64_t> col_of_id, std::span<const std::int64_t> date_codes,
                std::span<const std::int64_t> id_codes);

}  // namespace norvane::core::labels
