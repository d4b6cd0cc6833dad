// Virtual holdings on index codes: picking a group's rows, moving its dates one
// portfolio date later, and pairing each row with its return in a dates x ids
// panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::fundview {

// Positions of the rows whose level code is marked in `wanted` (one flag per
// level value), in row order. A negative code (a missing label) never matches.
std::vector<std::int64_t> rows_with_codes(std::span<const std::int64_t> codes,
                                          std::span<const std::uint8_t> wanted);

// One flag per level value: whether any row carries it.
std::vector<std::uint8_t> occurring(std::span<const std::int64_t> codes, std::size_t n_values);

// The distinct codes in order of first appearance, missing labels left out.
std::vector<std::int64_t> first_appearance(std::span<const std::int64_t> codes, std::size_t n_values);

// Each stamp of `stamps` replaced by the stamp that `shifted` holds at its
// position in `dates` (ascending, distinct). A stamp outside `dates` has no
// place and becomes `missing`.
std::vector<std::int64_t> moved_by_position(std::span<const std::int64_t> dates,
                                            std::span<const std::int64_t> shifted,
                                            std::span<const std::int64_t> stamps, std::int64_t missing);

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

}  // namespace norvane::core::fundview
