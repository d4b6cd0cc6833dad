// Valuation rows fetched under one id and handed out under the ids asked for:
// the client's (bond, date) rows grouped bond by bond, a repeated pair read
// once, each bond's rows repeated for every id it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// Rows keyed by a bond code and a date code each (negative: missing, which is
// a key of its own), grouped by bond in the order the bonds are first met,
// each bond's rows in row order; of rows repeating a (bond, date) pair only
// the first is kept.
struct BondRuns {
    std::vector<std::int32_t> bond;  // per run, its bond code (-1 for the missing bond)
    std::vector<std::size_t> start;  // run k holds rows[start[k] .. start[k + 1])
    std::vector<std::int64_t> rows;
    std::size_t size() const noexcept { return bond.size(); }
};
BondRuns runs_by_bond(std::span<const std::int32_t> bond, std::span<const std::int32_t> date,
                      std::size_t n_bonds, std::size_t n_dates);

// The runs laid end to end once per label, labels in order (`run_of_label`:
// the run each label hands out): the source row of each row handed out, and
// its label.
struct Handout {
    std::vector<std::int64_t> take;
    std::vector<std::int32_t> label;
};
Handout hand_out(const BondRuns& runs, std::span<const std::int32_t> run_of_label);

}  // namespace norvane::core::bonds
