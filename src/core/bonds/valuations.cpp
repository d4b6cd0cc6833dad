/*
 * Reduces valuation rows to one per bond and stamp, then works on the returns of those rows.
 * `first_of_each_day` gives the list of kept row indices that the other functions take as `keep`;
 * `returns` runs parallel to that list, not to the rows. `returns_panel` drops returns on dates
 * nobody asked for, so to preserve them `unrequested_days` must find those days and
 * `compound_carried` fold them into later returns beforehand. Bonds are numbered from 0 and index
 * plain vectors, so their ids must stay below `n_bonds`.
 */
#include "core/bonds/valuations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/time/days.hpp"

namespace norvane::core::bonds {

namespace {

struct BondDay {
    std::int64_t bond, stamp;
    bool operator==(const BondDay&) const = default;
};
// Works in unsigned arithmetic, where the product may wrap; signed overflow would be undefined.
struct BondDayHash {
    std::size_t operator()(const BondDay& k) const noexcept {
        const auto h = static_cast<std::uint64_t>(k.stamp) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h ^ (static_cast<std::uint64_t>(k.bond) + (h << 6) + (h >> 2)));
    }
};

}  // namespace

// Rows with a negative bond are skipped, and both passes return indices in ascending order. A
// repeat means an equal stamp: two times on one day are two rows.
std::vector<std::size_t> first_of_each_day(const ValuationRows& rows, std::int64_t n_bonds) {
    const std::size_t n = rows.size();
    std::vector<std::size_t> keep;
    keep.reserve(n);
    // The client sends each bond's rows ascending, so a repeated day follows
    // its first row; only rows out of order need the general test.
    std::vector<std::int64_t> last(static_cast<std::size_t>(n_bonds),
                                   std::numeric_limits<std::int64_t>::min());
    std::vector<char> seen(static_cast<std::size_t>(n_bonds), 0);
    bool ordered = true;
    for (std::size_t i = 0; i < n && ordered; ++i) {
        const std::int64_t b = rows.bond[i];
        if (b < 0) continue;
        const auto ub = static_cast<std::size_t>(b);
        // `seen` is needed beside `last`: a bond's first row may carry the smallest int64, which
        // equals the initial `last` and would pass for a repeat.
        if (seen[ub] && rows.stamp[i] <= last[ub]) {
            if (rows.stamp[i] == last[ub]) continue;
            ordered = false;
            break;
        }
        seen[ub] = 1;
        last[ub] = rows.stamp[i];
        keep.push_back(i);
    }
    if (ordered) return keep;

    // Starts over from the first row. For one bond with stamps 5, 7, 7, 6 the first pass keeps
    // rows 0 and 1 and stops at the 6; this one keeps 0, 1 and 3.
    keep.clear();
    std::unordered_set<BondDay, BondDayHash> met;
    met.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (rows.bond[i] < 0) continue;
        if (met.insert({rows.bond[i], rows.stamp[i]}).second) keep.push_back(i);
    }
    return keep;
}

std::vector<double> returns_panel(const ValuationRows& rows, std::span<const std::size_t> keep,
                                  std::span<const double> returns, std::span<const std::int64_t> dates,
                                  std::span<const std::int64_t> column_bond, std::int64_t n_bonds,
                                  double empty) {
    const std::size_t n_cols = column_bond.size();
    // One row per date, one column per bond, row by row: with three columns, date 1 and column 2
    // sit at index 5. Cells without a return keep `empty`.
    std::vector<double> out(dates.size() * n_cols, empty);
    if (out.empty()) return out;

    // A date or an id may be requested more than once: each copy gets the value.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> date_rows;
    date_rows.reserve(dates.size());
    for (std::size_t r = 0; r < dates.size(); ++r) date_rows[dates[r]].push_back(r);
    std::vector<std::vector<std::size_t>> bond_cols(static_cast<std::size_t>(n_bonds));
    for (std::size_t c = 0; c < n_cols; ++c)
        if (column_bond[c] >= 0 && column_bond[c] < n_bonds)
            bond_cols[static_cast<std::size_t>(column_bond[c])].push_back(c);

    for (std::size_t k = 0; k < keep.size(); ++k) {
        // A NaN return writes nothing, so its cell shows `empty` rather than NaN.
        if (std::isnan(returns[k])) continue;
        const std::size_t i = keep[k];
        const auto& cols = bond_cols[static_cast<std::size_t>(rows.bond[i])];
        if (cols.empty()) continue;
        const auto at = date_rows.find(rows.stamp[i]);
        if (at == date_rows.end()) continue;
        for (std::size_t r : at->second)
            for (std::size_t c : cols) out[r * n_cols + c] = returns[k];
    }
    return out;
}

namespace {

// Calls f(k, is_first) for each kept row, is_first on a bond's first one.
template <class F>
void each_kept(const ValuationRows& rows, std::span<const std::size_t> keep, std::int64_t n_bonds, F&& f) {
    std::vector<char> seen(static_cast<std::size_t>(n_bonds), 0);
    for (std::size_t k = 0; k < keep.size(); ++k) {
        const auto b = static_cast<std::size_t>(rows.bond[keep[k]]);
        // `f` gets the position in `keep`, which also indexes the returns; the row itself is
        // `keep[k]`.
        f(k, seen[b] == 0);
        seen[b] = 1;
    }
}

}  // namespace

// A bond's first kept row is left out, just as `compound_carried` passes over it. The result is
// ascending and without repeats, as the binary search there requires.
std::vector<std::int64_t> unrequested_days(const ValuationRows& rows, std::span<const std::size_t> keep,
                                           std::int64_t n_bonds, std::span<const std::int64_t> requested) {
    std::vector<std::int64_t> wanted(requested.size());
    // Compared as whole days, so a requested stamp covers any time on its day.
    std::transform(requested.begin(), requested.end(), wanted.begin(), time::day_of_nanos);
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::int64_t> out;
    each_kept(rows, keep, n_bonds, [&](std::size_t k, bool first) {
        const std::int64_t day = time::day_of_nanos(rows.stamp[keep[k]]);
        if (!first && !std::binary_search(wanted.begin(), wanted.end(), day)) out.push_back(day);
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Multiplies up each bond's returns on `days` and folds them into its next kept row on another
// day: 0.01 carried into 0.02 gives 1.01 * 1.02 - 1 = 0.0302. Returns on `days` themselves stay as
// they were, and growth with no later row to take it is dropped. A carried NaN makes the receiving
// return NaN too.
void compound_carried(const ValuationRows& rows, std::span<const std::size_t> keep, std::int64_t n_bonds,
                      std::span<const std::int64_t> days, std::span<double> returns) {
    std::vector<double> growth(static_cast<std::size_t>(n_bonds), 1.0);
    std::vector<char> pending(static_cast<std::size_t>(n_bonds), 0);
    each_kept(rows, keep, n_bonds, [&](std::size_t k, bool first) {
        const auto b = static_cast<std::size_t>(rows.bond[keep[k]]);
        if (first) return;
        if (std::binary_search(days.begin(), days.end(), time::day_of_nanos(rows.stamp[keep[k]]))) {
            growth[b] *= 1.0 + returns[k];
            pending[b] = 1;
            return;
        }
        // With nothing carried the return is left untouched, since adding and subtracting 1 could
        // alter its last digits.
        if (!pending[b]) return;
        returns[k] = growth[b] * (1.0 + returns[k]) - 1.0;
        growth[b] = 1.0;
        pending[b] = 0;
    });
}

// Later entries overwrite earlier ones, so the last in row order wins, which is the latest only if
// the bond's rows ascend. A bond with no kept row holds the largest size_t, to be tested before it
// is used as an index.
std::vector<std::size_t> last_kept_rows(const ValuationRows& rows, std::span<const std::size_t> keep,
                                        std::int64_t n_bonds) {
    std::vector<std::size_t> out(static_cast<std::size_t>(n_bonds), std::numeric_limits<std::size_t>::max());
    for (std::size_t i : keep) out[static_cast<std::size_t>(rows.bond[i])] = i;
    return out;
}

}  // namespace norvane::core::bonds
