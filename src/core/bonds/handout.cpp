#include "core/bonds/handout.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

namespace norvane::core::bonds {

namespace {

// Whether a (bond, date) key was met before: a flag per key while the keys
// are few beside the rows, a hash set beyond.
class SeenPairs {
  public:
    SeenPairs(std::size_t n_bonds, std::size_t n_dates, std::size_t n_rows)
        : dates_(n_dates + 1), flat_((n_bonds + 1) * (n_dates + 1) <= 4 * n_rows + (std::size_t{1} << 20)) {
        if (flat_) seen_.assign((n_bonds + 1) * dates_, 0);
    }
    // Marks the pair; true when it was marked already.
    bool repeat(std::int32_t bond, std::int32_t date) {
        const std::size_t b = bond < 0 ? 0 : static_cast<std::size_t>(bond) + 1;
        const std::size_t d = date < 0 ? 0 : static_cast<std::size_t>(date) + 1;
        const std::size_t key = b * dates_ + d;
        if (!flat_) return !hashed_.insert(key).second;
        const bool met = seen_[key] != 0;
        seen_[key] = 1;
        return met;
    }

  private:
    std::size_t dates_;
    bool flat_;
    std::vector<char> seen_;
    std::unordered_set<std::size_t> hashed_;
};

}  // namespace

namespace {

// The runs when each bond's rows lie together (the client's usual order): one
// pass, a repeated date told by the run that last met it. Empty when a bond
// comes back after another.
std::optional<BondRuns> runs_in_place(std::span<const std::int32_t> bond, std::span<const std::int32_t> date,
                                      std::size_t n_bonds, std::size_t n_dates) {
    BondRuns out;
    std::vector<char> met(n_bonds + 1, 0);                   // slot 0: the missing bond
    std::vector<std::int32_t> run_of_date(n_dates + 1, -1);  // slot 0: the missing date
    out.rows.reserve(bond.size());
    for (std::size_t r = 0; r < bond.size(); ++r) {
        const std::int32_t b = bond[r] < 0 ? -1 : bond[r];
        if (out.bond.empty() || out.bond.back() != b) {
            char& seen = met[static_cast<std::size_t>(b + 1)];
            if (seen) return std::nullopt;
            seen = 1;
            out.bond.push_back(b);
            out.start.push_back(out.rows.size());
        }
        const auto run = static_cast<std::int32_t>(out.bond.size() - 1);
        std::int32_t& last = run_of_date[date[r] < 0 ? 0 : static_cast<std::size_t>(date[r]) + 1];
        if (last == run) continue;  // the bond's date again: its first row stays
        last = run;
        out.rows.push_back(static_cast<std::int64_t>(r));
    }
    out.start.push_back(out.rows.size());
    return out;
}

}  // namespace

BondRuns runs_by_bond(std::span<const std::int32_t> bond, std::span<const std::int32_t> date,
                      std::size_t n_bonds, std::size_t n_dates) {
    if (std::optional<BondRuns> together = runs_in_place(bond, date, n_bonds, n_dates))
        return *std::move(together);
    const std::size_t n = bond.size();
    SeenPairs seen(n_bonds, n_dates, n);
    // Slot 0 is the missing bond.
    std::vector<std::int32_t> run_of(n_bonds + 1, -1);
    std::vector<std::int32_t> run_of_row(n, -1);
    std::vector<std::size_t> count;
    BondRuns out;
    for (std::size_t r = 0; r < n; ++r) {
        if (seen.repeat(bond[r], date[r])) continue;
        const std::size_t slot = bond[r] < 0 ? 0 : static_cast<std::size_t>(bond[r]) + 1;
        if (run_of[slot] < 0) {
            run_of[slot] = static_cast<std::int32_t>(out.bond.size());
            out.bond.push_back(bond[r] < 0 ? -1 : bond[r]);
            count.push_back(0);
        }
        run_of_row[r] = run_of[slot];
        ++count[static_cast<std::size_t>(run_of[slot])];
    }
    out.start.assign(out.bond.size() + 1, 0);
    for (std::size_t k = 0; k < count.size(); ++k) out.start[k + 1] = out.start[k] + count[k];
    out.rows.resize(out.start.back());
    std::vector<std::size_t> at(out.start.begin(), out.start.end() - 1);
    for (std::size_t r = 0; r < n; ++r)
        if (run_of_row[r] >= 0)
            out.rows[at[static_cast<std::size_t>(run_of_row[r])]++] = static_cast<std::int64_t>(r);
    return out;
}

Handout hand_out(const BondRuns& runs, std::span<const std::int32_t> run_of_label) {
    std::size_t n = 0;
    for (std::int32_t k : run_of_label)
        n += runs.start[static_cast<std::size_t>(k) + 1] - runs.start[static_cast<std::size_t>(k)];
    Handout out;
    out.take.reserve(n);
    out.label.reserve(n);
    for (std::size_t l = 0; l < run_of_label.size(); ++l) {
        const auto k = static_cast<std::size_t>(run_of_label[l]);
        const auto first = runs.rows.begin() + static_cast<std::ptrdiff_t>(runs.start[k]);
        const auto last = runs.rows.begin() + static_cast<std::ptrdiff_t>(runs.start[k + 1]);
        out.take.insert(out.take.end(), first, last);
        out.label.insert(out.label.end(), static_cast<std::size_t>(last - first),
                         static_cast<std::int32_t>(l));
    }
    return out;
}

}  // namespace norvane::core::bonds
