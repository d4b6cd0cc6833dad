// Rows of long frames keyed by (bond, date): laid out on a dates x bonds grid,
// found by their date, and aligned with the rows of other frames. Bonds and
// dates come in as codes (a code per row, negative for a row without one), so
// no label is compared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace norvane::core::rows {

// The first row of each (date, bond) pair, by date code x bond code.
struct RowGrid {
    std::size_t bonds = 0;
    std::vector<std::int32_t> cell;  // dates x bonds, -1 where no row has the pair
    std::vector<char> dated;         // per date: some row has it (with or without a bond)
    bool repeated = false;           // two rows share a (date, bond) pair

    RowGrid(std::size_t n_dates, std::size_t n_bonds, std::span<const std::int32_t> date_of_row,
            std::span<const std::int32_t> bond_of_row);

    // The row of (date, bond), -1 for none or for a bond outside the grid.
    std::int32_t row(std::size_t date, std::int32_t bond) const noexcept {
        if (bond < 0 || static_cast<std::size_t>(bond) >= bonds) return -1;
        return cell[date * bonds + static_cast<std::size_t>(bond)];
    }
};

// Each row's cell on a dates x bonds grid, as unstacking the bond level lays
// a frame out: date code x bonds + bond code, -1 for a row without either.
struct Layout {
    std::size_t dates = 0, bonds = 0;
    std::vector<std::int64_t> cell;  // per row
    std::vector<std::int32_t> row;   // per cell: the row that lands there, -1 for none
    bool repeated = false;           // two rows share a cell (the layout is then of no use)

    // `cells`: whether `cell` is kept (else it stays empty).
    Layout(std::span<const std::int64_t> date_of_row, std::span<const std::int64_t> bond_of_row,
           std::size_t n_dates, std::size_t n_bonds, bool cells = true);

    // A column of the rows spread onto the grid (dates x bonds, row-major), NaN where no row lands.
    std::vector<double> spread_out(std::span<const double> column) const;
};

// The position of the first of `keys` equal to each key.
std::unordered_map<std::int64_t, std::size_t> first_positions(std::span<const std::int64_t> keys);

// The position of each value among `keys` (the first equal one), -1 when absent.
std::vector<std::int32_t> positions(std::span<const std::int64_t> values, std::span<const std::int64_t> keys);

// The (bond, date) keys of a frame's rows: a bond code and a datetime64[ns] stamp each.
struct RowKeys {
    std::vector<std::int32_t> bond;
    std::vector<std::int64_t> stamp;
    std::size_t size() const noexcept { return bond.size(); }
};

// The union of several frames' rows, one per distinct key, sorted by the
// bond's rank and then by date as pandas sorts a union of (bond, date) tuples,
// with each input's row behind every key (-1 where it has none; of repeated
// keys, the first).
struct Aligned {
    RowKeys keys;
    std::vector<std::vector<std::int64_t>> take;  // per input, per key
    std::size_t size() const noexcept { return keys.size(); }
};

// `rank` gives each bond code its place in the sorted order of the bonds;
// `keep[k]`, when given and not empty, says which rows of input k take part.
Aligned align_rows(const std::vector<const RowKeys*>& inputs, std::span<const std::int32_t> rank,
                   const std::vector<std::span<const char>>& keep = {});

// The distinct stamps of the keys, ascending, into `dates`; and each key's position among them.
std::vector<std::int32_t> date_positions(const RowKeys& keys, std::vector<std::int64_t>& dates);

}  // namespace norvane::core::rows
