// Label codes: the integer codes of an index level's values (negative for a
// missing label), and what rows and panel cells they pick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/panel.hpp"
#include "core/row_codes.hpp"

namespace norvane::core::labels {

// Positions of the rows whose level code is marked in `wanted` (one flag per
// level value), in row order. A negative code (a missing label) never matches.
std::vector<std::int64_t> rows_with_codes(std::span<const std::int64_t> codes,
                                          std::span<const std::uint8_t> wanted);

// One flag per level value: whether any row carries it.
std::vector<std::uint8_t> occurring(std::span<const std::int64_t> codes, std::size_t n_values);

// The distinct codes in order of first appearance, missing labels left out.
std::vector<std::int64_t> first_appearance(std::span<const std::int64_t> codes, std::size_t n_values);

// The first row, in row order, whose codes in every one of `levels` an earlier
// row already holds; a row with a negative code (a missing label) is passed
// over. `sizes[k]` is the number of labels of levels[k], every code below it.
// The codes are read where they lie, block by block: rows sorted by their
// codes (a sorted MultiIndex) meet a repeat beside its twin in one pass; others
// are checked against a table of the codes seen, or sorted where the levels
// are too long for a table.
std::optional<std::size_t> first_repeated_row(std::span<const RowCodes> levels,
                                              std::span<const std::size_t> sizes);

// Rows named by their labels in several levels: each row's codes in those
// levels (mapped where `maps` holds a map for the level: from the codes of the
// row's own level to those of another index's level, -1 for a label that one
// lacks), mixed in level order into one number below the product of `sizes`,
// so that rows sorted by their codes get ascending numbers; -1 for a row with
// a missing or unmatched label.
struct LabelRows {
    std::span<const RowCodes> levels;
    std::span<const std::size_t> sizes;
    std::span<const std::vector<std::int64_t>> maps = {};  // none, or one per level (empty: as they are)
};

// Multiplies `size` (at least 1) into `combinations`, the number of label
// combinations of several levels; false where the product leaves an int64,
// which numbers rows as LabelRows does.
inline bool widen(std::uint64_t& combinations, std::size_t size) noexcept {
    return !__builtin_mul_overflow(combinations, size > 0 ? size : 1, &combinations) &&
           combinations <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// For each row of `to`, the value (of `values`, one per row of `from`) of the
// first row of `from` with the same labels; NaN where there is none. The
// product of the sizes (`combinations`) fits in an int64. Rows in order on
// both sides (sorted indexes) are matched in one walk along both, block by
// block; others through a table of every combination where it is no larger
// than a few times the rows, else a hash map.
std::vector<double> values_on(const LabelRows& from, std::span<const double> values, const LabelRows& to,
                              std::uint64_t combinations);

// Whether two levels' rows carry the same codes, row by row, whatever their widths.
bool same_codes(const RowCodes& a, const RowCodes& b) noexcept;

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
