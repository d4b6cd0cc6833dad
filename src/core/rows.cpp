/*
 * Maps rows keyed by a bond code and a date to positions, on dense grids and in a merged key list.
 * RowGrid and Layout are filled by their constructors; align_rows numbers the dates through
 * stamp_positions, then builds the union on a bond by date grid or hands over to sorted_union when
 * that grid would be too large. Both routes give the same keys and rows. An absent row, bond or
 * position is -1, and where keys repeat the first row wins, except in Layout.
 */
#include "core/rows.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

namespace norvane::core::rows {

RowGrid::RowGrid(std::size_t n_dates, std::size_t n_bonds, std::span<const std::int32_t> date_of_row,
                 std::span<const std::int32_t> bond_of_row)
    : bonds(n_bonds), cell(n_dates * n_bonds, -1), dated(n_dates, 0) {
    // Codes must stay below n_dates and n_bonds, since only negative ones are filtered.
    for (std::size_t i = 0; i < date_of_row.size(); ++i) {
        const std::int32_t d = date_of_row[i], b = bond_of_row[i];
        if (d < 0) continue;
        // Marked before the bond is looked at, so a date whose rows all lack a bond still counts
        // as present.
        dated[static_cast<std::size_t>(d)] = 1;
        if (b < 0) continue;
        std::int32_t& c = cell[static_cast<std::size_t>(d) * bonds + static_cast<std::size_t>(b)];
        if (c < 0)
            c = static_cast<std::int32_t>(i);
        else
            repeated = true;
    }
}

Layout::Layout(std::span<const std::int64_t> date_of_row, std::span<const std::int64_t> bond_of_row,
               std::size_t n_dates, std::size_t n_bonds, bool cells)
    : dates(n_dates), bonds(n_bonds), row(n_dates * n_bonds, -1) {
    if (cells) cell.assign(date_of_row.size(), -1);
    for (std::size_t r = 0; r < date_of_row.size(); ++r) {
        const std::int64_t d = date_of_row[r], b = bond_of_row[r];
        if (d < 0 || b < 0) continue;
        const auto k = static_cast<std::size_t>(d) * n_bonds + static_cast<std::size_t>(b);
        // Tested before the cell is overwritten. Here the last row of a repeated pair stays, where
        // RowGrid keeps the first.
        if (row[k] >= 0) repeated = true;
        row[k] = static_cast<std::int32_t>(r);
        if (cells) cell[r] = static_cast<std::int64_t>(k);
    }
}

std::vector<double> Layout::spread_out(std::span<const double> column) const {
    std::vector<double> out(dates * bonds, std::numeric_limits<double>::quiet_NaN());
    // A layout built without `cells` has nothing to loop over and gives all NaN. `column` needs a
    // value for each row of the layout.
    for (std::size_t r = 0; r < cell.size(); ++r)
        if (cell[r] >= 0) out[static_cast<std::size_t>(cell[r])] = column[r];
    return out;
}

std::unordered_map<std::int64_t, std::size_t> first_positions(std::span<const std::int64_t> keys) {
    std::unordered_map<std::int64_t, std::size_t> out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out.try_emplace(keys[i], i);
    return out;
}

std::vector<std::int32_t> positions(std::span<const std::int64_t> values,
                                    std::span<const std::int64_t> keys) {
    std::vector<std::int32_t> out(values.size(), -1);
    // Sorted keys are searched in place and need no hash map. lower_bound lands on the first equal
    // key, so both branches agree on repeats: keys 5, 5, 8 put 5 at 0 and 8 at 2.
    if (std::is_sorted(keys.begin(), keys.end())) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto it = std::lower_bound(keys.begin(), keys.end(), values[i]);
            if (it != keys.end() && *it == values[i]) out[i] = static_cast<std::int32_t>(it - keys.begin());
        }
        return out;
    }
    const auto first = first_positions(keys);
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto it = first.find(values[i]);
        if (it != first.end()) out[i] = static_cast<std::int32_t>(it->second);
    }
    return out;
}

namespace {

// Each stamp's position among the distinct stamps, which go to `distinct` ascending.
std::vector<std::int32_t> stamp_positions(std::span<const std::int64_t> stamps,
                                          std::vector<std::int64_t>& distinct) {
    // Stamps are first numbered in order of appearance, then renumbered by sorted order. Stamps
    // 30, 10, 30, 20 start as 0, 1, 0, 2 and end as 2, 0, 2, 1, with `distinct` left as 10, 20,
    // 30.
    distinct.clear();
    std::vector<std::int32_t> out(stamps.size());
    std::unordered_map<std::int64_t, std::int32_t> seen;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (i > 0 && stamps[i] == stamps[i - 1]) {
            out[i] = out[i - 1];
            continue;
        }
        const auto [it, fresh] = seen.try_emplace(stamps[i], static_cast<std::int32_t>(distinct.size()));
        if (fresh) distinct.push_back(stamps[i]);
        out[i] = it->second;
    }
    std::vector<std::int32_t> order(distinct.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return distinct[static_cast<std::size_t>(a)] < distinct[static_cast<std::size_t>(b)];
    });
    std::vector<std::int32_t> position(order.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        position[static_cast<std::size_t>(order[r])] = static_cast<std::int32_t>(r);
    for (std::int32_t& c : out) c = position[static_cast<std::size_t>(c)];
    // Only now, as the sort of `order` compared `distinct` by the provisional numbers.
    std::sort(distinct.begin(), distinct.end());
    return out;
}

// The same union through one sort of every row, for keys too sparse for a grid of bonds x dates.
Aligned sorted_union(const std::vector<const RowKeys*>& inputs, std::span<const std::int32_t> rank,
                     const std::vector<std::span<const char>>& keep, std::size_t rows) {
    struct Entry {
        std::int32_t rank;
        std::int64_t stamp;
        std::uint32_t input;
        std::int64_t row;
    };
    std::vector<Entry> all;
    all.reserve(rows);
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t i = 0; i < inputs[k]->size(); ++i) {
            if (k < keep.size() && !keep[k].empty() && !keep[k][i]) continue;
            const std::int32_t b = inputs[k]->bond[i];
            // Rank -1 sorts rows without a bond ahead of every bond, as slot 0 does on the grid.
            all.push_back({b < 0 ? -1 : rank[static_cast<std::size_t>(b)], inputs[k]->stamp[i],
                           static_cast<std::uint32_t>(k), static_cast<std::int64_t>(i)});
        }
    // Entries were added input by input in row order; a stable sort keeps that order within a key,
    // so the first row met below is the input's earliest.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.rank, a.stamp) < std::tie(b.rank, b.stamp);
    });
    // Inverts `rank`, which has to hold each of 0 to size - 1 once for every bond to be found
    // again.
    std::vector<std::int32_t> bond_of_rank(rank.size());
    for (std::size_t b = 0; b < rank.size(); ++b)
        bond_of_rank[static_cast<std::size_t>(rank[b])] = static_cast<std::int32_t>(b);
    Aligned out;
    out.take.assign(inputs.size(), {});
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entry& e = all[i];
        if (i == 0 || e.rank != all[i - 1].rank || e.stamp != all[i - 1].stamp) {
            out.keys.bond.push_back(e.rank < 0 ? -1 : bond_of_rank[static_cast<std::size_t>(e.rank)]);
            out.keys.stamp.push_back(e.stamp);
            for (auto& t : out.take) t.push_back(-1);
        }
        std::int64_t& t = out.take[e.input].back();
        if (t < 0) t = e.row;
    }
    return out;
}

}  // namespace

Aligned align_rows(const std::vector<const RowKeys*>& inputs, std::span<const std::int32_t> rank,
                   const std::vector<std::span<const char>>& keep) {
    const auto kept = [&](std::size_t k, std::size_t i) {
        return k >= keep.size() || keep[k].empty() || keep[k][i];
    };
    // Every kept row's slot (its bond's rank, after a first slot for rows without
    // a bond) and the position of its date among the distinct dates.
    std::vector<std::int32_t> slot;
    std::vector<std::int64_t> stamps;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t i = 0; i < inputs[k]->size(); ++i)
            if (kept(k, i)) {
                const std::int32_t b = inputs[k]->bond[i];
                slot.push_back(b < 0 ? 0 : rank[static_cast<std::size_t>(b)] + 1);
                stamps.push_back(inputs[k]->stamp[i]);
            }
    std::vector<std::int64_t> dates;
    const std::vector<std::int32_t> date = stamp_positions(stamps, dates);
    const std::size_t n_slots = rank.size() + 1, n_dates = dates.size(), cells = n_slots * n_dates;
    // Detects a product that wrapped around: dividing it back then no longer gives n_slots.
    if (n_dates > 0 && cells / n_dates != n_slots) return sorted_union(inputs, rank, keep, slot.size());
    // The grid is used while its size stays in proportion to the rows. With 1000 rows the limit is
    // 8096 cells: 100 slots by 80 dates fits, 100 by 81 goes to the sort.
    if (cells > 4 * slot.size() + 4096) return sorted_union(inputs, rank, keep, slot.size());

    // The keys are the cells of the slots x dates grid that some row falls in, in the grid's order.
    const auto cell_of = [&](std::size_t j) {
        return static_cast<std::size_t>(slot[j]) * n_dates + static_cast<std::size_t>(date[j]);
    };
    std::vector<std::int32_t> key_of_cell(cells, -1);
    // 0 only marks the cell as occupied; the scan below replaces it with the key's number.
    for (std::size_t j = 0; j < slot.size(); ++j) key_of_cell[cell_of(j)] = 0;
    std::vector<std::int32_t> bond_of_slot(n_slots, -1);
    for (std::size_t b = 0; b < rank.size(); ++b)
        bond_of_slot[static_cast<std::size_t>(rank[b]) + 1] = static_cast<std::int32_t>(b);
    Aligned out;
    std::int32_t n_keys = 0;
    // Scanning in cell order yields keys by rank and then date with no sort. With 3 dates, cell 7
    // is slot 2 and date 1, the bond of rank 1.
    for (std::size_t c = 0; c < cells; ++c) {
        if (key_of_cell[c] < 0) continue;
        key_of_cell[c] = n_keys++;
        out.keys.bond.push_back(bond_of_slot[c / n_dates]);
        out.keys.stamp.push_back(dates[c % n_dates]);
    }
    out.take.assign(inputs.size(), std::vector<std::int64_t>(static_cast<std::size_t>(n_keys), -1));
    std::size_t j = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t i = 0; i < inputs[k]->size(); ++i) {
            if (!kept(k, i)) continue;
            // `j` counts kept rows across all inputs and has to advance exactly as in the first
            // pass, or it would read another row's slot and date.
            std::int64_t& t = out.take[k][static_cast<std::size_t>(key_of_cell[cell_of(j++)])];
            if (t < 0) t = static_cast<std::int64_t>(i);
        }
    return out;
}

// `dates` is cleared first, so its earlier contents are lost.
std::vector<std::int32_t> date_positions(const RowKeys& keys, std::vector<std::int64_t>& dates) {
    return stamp_positions(keys.stamp, dates);
}

}  // namespace norvane::core::rows
