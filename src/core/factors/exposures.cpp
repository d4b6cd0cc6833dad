#include "core/factors/exposures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace norvane::core::factors {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The distinct days of both sides, ascending, and each day's position among
// them: a direct table over the span of days when it is not much larger than
// the rows, else a sorted search.
class DayTable {
  public:
    DayTable(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
        if (a.empty() && b.empty()) return;
        first_ = std::numeric_limits<std::int64_t>::max();
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        for (const auto side : {a, b})
            for (const std::int64_t d : side) {
                first_ = std::min(first_, d);
                last = std::max(last, d);
            }
        const auto extent = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first_);
        if (extent < std::max<std::uint64_t>(4096, 4 * (a.size() + b.size()))) {
            slot_.assign(extent + 1, kNone);
            for (const auto side : {a, b})
                for (const std::int64_t d : side) slot_[offset(d)] = 0;
            for (std::size_t i = 0; i < slot_.size(); ++i)
                if (slot_[i] != kNone) {
                    slot_[i] = static_cast<std::uint32_t>(days_.size());
                    days_.push_back(first_ + static_cast<std::int64_t>(i));
                }
        } else {
            days_.reserve(a.size() + b.size());
            days_.insert(days_.end(), a.begin(), a.end());
            days_.insert(days_.end(), b.begin(), b.end());
            std::sort(days_.begin(), days_.end());
            days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
        }
    }

    std::uint32_t position(std::int64_t day) const noexcept {
        if (!slot_.empty()) return slot_[offset(day)];
        return static_cast<std::uint32_t>(std::lower_bound(days_.begin(), days_.end(), day) - days_.begin());
    }
    const std::vector<std::int64_t>& days() const noexcept { return days_; }

  private:
    std::size_t offset(std::int64_t day) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(day) - static_cast<std::uint64_t>(first_));
    }

    std::int64_t first_ = 0;
    std::vector<std::uint32_t> slot_;
    std::vector<std::int64_t> days_;
};

// One side's rows grouped by stock, stocks in code order, each stock's rows
// in day order and rows of one (stock, day) in their given order: a counting
// pass by stock, reading the rows in their order and writing each to its
// stock's place, then a sort of the rare stock whose rows are not in day order.
template <class Entry>
struct ByStock {
    std::unique_ptr<Entry[]> entries;
    std::vector<std::size_t> start;  // stock s holds entries [start[s], start[s + 1])

    std::span<const Entry> of(std::size_t s) const noexcept {
        return {entries.get() + start[s], entries.get() + start[s + 1]};
    }
};

template <class Entry, class Make>
ByStock<Entry> by_stock(std::span<const std::int64_t> days, std::span<const std::int32_t> stock,
                        const DayTable& table, std::size_t n_stocks, Make make) {
    const std::size_t n = days.size();
    if (stock.size() != n)
        throw std::invalid_argument("daily_sums: a side's days and stocks differ in length");
    if (n >= kNone) throw std::length_error("daily_sums: too many rows");
    ByStock<Entry> out{std::make_unique_for_overwrite<Entry[]>(n), std::vector<std::size_t>(n_stocks + 1, 0)};
    for (const std::int32_t s : stock) {
        if (s < 0 || static_cast<std::size_t>(s) >= n_stocks)
            throw std::out_of_range("daily_sums: a stock code outside [0, n_stocks)");
        ++out.start[static_cast<std::size_t>(s) + 1];
    }
    for (std::size_t s = 1; s <= n_stocks; ++s) out.start[s] += out.start[s - 1];
    std::vector<std::size_t> next(out.start.begin(), out.start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        out.entries[next[static_cast<std::size_t>(stock[i])]++] = make(i, table.position(days[i]));
    const auto by_day = [](const Entry& a, const Entry& b) { return a.day < b.day; };
    for (std::size_t s = 0; s < n_stocks; ++s) {
        Entry* first = out.entries.get() + out.start[s];
        Entry* last = out.entries.get() + out.start[s + 1];
        if (!std::is_sorted(first, last, by_day)) std::stable_sort(first, last, by_day);
    }
    return out;
}

// A holding row with its weight and return beside it, so that the stock by
// stock walk reads them in its own order.
struct Held {
    std::uint32_t day;  // position in the day table
    double weight;
    double ret;
};

struct Loaded {
    std::uint32_t day;
    std::uint32_t row;
};

// The cells of each loading row side by side: in place for a row-major
// block; else gathered column by column for a chunk of entries at a time, so
// that a column-major block delivered stock by stock is read as long runs.
class RowCells {
  public:
    RowCells(const Panel<const double>& values, std::span<const Loaded> entries)
        : values_(values),
          entries_(entries),
          in_place_(values.col_stride == 1),
          buffer_(in_place_ ? 0 : std::min(kChunk, entries.size()) * values.cols) {}

    // Entries are asked for in ascending order.
    [[gnu::always_inline]] const double* of(const Loaded* entry) noexcept {
        if (in_place_) return &values_(entry->row, 0);
        const auto p = static_cast<std::size_t>(entry - entries_.data());
        const std::size_t nf = values_.cols;
        if (p >= end_) {
            first_ = p;
            end_ = std::min(p + kChunk, entries_.size());
            gather(first_, end_);
        }
        return &buffer_[(p - first_) * nf];
    }

  private:
    // Four rows by four columns at a time where four rows follow one another
    // in a column: four short runs in, four short runs out.
    [[gnu::always_inline]] void gather(std::size_t first, std::size_t end) noexcept {
        const std::size_t nf = values_.cols;
        std::size_t q = first;
        for (; q + 4 <= end; q += 4) {
            const std::size_t r = entries_[q].row;
            double* to = &buffer_[(q - first) * nf];
            if (values_.row_stride == 1 && entries_[q + 1].row == r + 1 && entries_[q + 2].row == r + 2 &&
                entries_[q + 3].row == r + 3) {
                std::size_t f = 0;
                for (; f + 4 <= nf; f += 4) {
                    double t[4][4];
                    for (std::size_t b = 0; b < 4; ++b)
                        for (std::size_t a = 0; a < 4; ++a) t[a][b] = values_(r + a, f + b);
                    for (std::size_t a = 0; a < 4; ++a)
                        for (std::size_t b = 0; b < 4; ++b) to[a * nf + f + b] = t[a][b];
                }
                for (; f < nf; ++f)
                    for (std::size_t a = 0; a < 4; ++a) to[a * nf + f] = values_(r + a, f);
            } else {
                for (std::size_t a = 0; a < 4; ++a)
                    for (std::size_t f = 0; f < nf; ++f) to[a * nf + f] = values_(entries_[q + a].row, f);
            }
        }
        for (; q < end; ++q)
            for (std::size_t f = 0; f < nf; ++f) buffer_[(q - first) * nf + f] = values_(entries_[q].row, f);
    }

    static constexpr std::size_t kChunk = 256;
    const Panel<const double>& values_;
    std::span<const Loaded> entries_;
    bool in_place_;
    std::vector<double> buffer_;
    std::size_t first_ = 0, end_ = 0;
};

// NaN terms are skipped. Adding +0.0 in their place leaves every sum's bits
// as they are (a sum begun at +0.0 is never -0.0) and lets the loops run in
// vector registers.
double or_zero(double v) noexcept {
    return std::isnan(v) ? 0.0 : v;
}

// Wider vector registers where the processor has them: the same operations
// in the same order, so the same bits.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define NORVANE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef NORVANE_WIDE_VECTORS
#define NORVANE_WIDE_VECTORS
#endif

// One stock's terms added to the day sums, its days in ascending order over
// both sides; where a side has several rows of a day, its last row stands.
NORVANE_WIDE_VECTORS
void add_stock(std::span<const Held> h, std::span<const Loaded> l, RowCells& rows,
               std::span<const double> weight_sum, std::span<double> carried, DailySums& out) {
    const std::size_t nf = out.factors;
    std::fill(carried.begin(), carried.end(), kNaN);
    auto hi = h.begin();
    auto li = l.begin();
    while (hi != h.end() || li != l.end()) {
        const std::uint32_t day = hi == h.end()   ? li->day
                                  : li == l.end() ? hi->day
                                                  : std::min(hi->day, li->day);
        const Held* holding = nullptr;
        const Loaded* loading = nullptr;
        for (; hi != h.end() && hi->day == day; ++hi) holding = &*hi;
        for (; li != l.end() && li->day == day; ++li) loading = &*li;

        const double* cells = loading != nullptr ? rows.of(loading) : nullptr;
        if (holding == nullptr) {
            for (std::size_t f = 0; f < nf; ++f) carried[f] = std::isnan(cells[f]) ? carried[f] : cells[f];
            continue;
        }
        const double w = holding->weight;
        const double wn = w / weight_sum[day];
        double* exposure = &out.exposure[day * nf];
        double* normalized = &out.normalized[day * nf];
        if (cells == nullptr) {
            for (std::size_t f = 0; f < nf; ++f) {
                exposure[f] += or_zero(w * carried[f]);
                normalized[f] += or_zero(wn * carried[f]);
            }
            continue;
        }
        // The common day: the stock's own loadings and its weight, in one sweep.
        const double earned = w * holding->ret;
        double* loaded = &out.loaded_return[day * nf];
        for (std::size_t f = 0; f < nf; ++f) {
            const double c = std::isnan(cells[f]) ? carried[f] : cells[f];
            carried[f] = c;
            exposure[f] += or_zero(w * c);
            normalized[f] += or_zero(wn * c);
            loaded[f] += or_zero(cells[f] * earned);
        }
    }
}

}  // namespace

DailySums daily_sums(const HoldingRows& holdings, const LoadingRows& loadings, std::size_t n_stocks) {
    const std::size_t nf = loadings.values.cols;
    if (holdings.weight.size() != holdings.size() || holdings.ret.size() != holdings.size() ||
        loadings.values.rows != loadings.size())
        throw std::invalid_argument("daily_sums: columns of one side differ in length");
    const DayTable table(holdings.day, loadings.day);
    const auto h =
        by_stock<Held>(holdings.day, holdings.stock, table, n_stocks, [&](std::size_t i, std::uint32_t d) {
            return Held{d, holdings.weight[i], holdings.ret[i]};
        });
    const auto l =
        by_stock<Loaded>(loadings.day, loadings.stock, table, n_stocks, [](std::size_t i, std::uint32_t d) {
            return Loaded{d, static_cast<std::uint32_t>(i)};
        });

    DailySums out;
    out.factors = nf;
    out.days = table.days();
    const std::size_t nd = out.days.size();
    out.exposure.assign(nd * nf, 0.0);
    out.normalized.assign(nd * nf, 0.0);
    out.loaded_return.assign(nd * nf, 0.0);

    // Stock by stock in code order: every cell of a day still receives its
    // terms in ascending stock order, as a walk day by day would add them.
    // The day's weight sum counts every held stock, with loadings or without;
    // the last of a stock's rows of one day stands.
    std::vector<double> weight_sum(nd, 0.0);
    for (std::size_t s = 0; s < n_stocks; ++s) {
        const std::span<const Held> rows = h.of(s);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (i + 1 == rows.size() || rows[i + 1].day != rows[i].day)
                weight_sum[rows[i].day] += or_zero(rows[i].weight);
    }

    RowCells rows(loadings.values, {l.entries.get(), loadings.size()});
    std::vector<double> carried(nf);
    for (std::size_t s = 0; s < n_stocks; ++s) add_stock(h.of(s), l.of(s), rows, weight_sum, carried, out);
    return out;
}

std::vector<double> carried_to(std::span<const std::int64_t> days, std::span<const double> values,
                               std::size_t factors, std::span<const std::int64_t> requested) {
    // Carry each column down the days once; a requested day then reads one row.
    std::vector<double> filled(values.begin(), values.end());
    for (std::size_t d = 1; d < days.size(); ++d)
        for (std::size_t f = 0; f < factors; ++f) {
            double& cell = filled[d * factors + f];
            if (std::isnan(cell)) cell = filled[(d - 1) * factors + f];
        }
    std::vector<double> out(requested.size() * factors, kNaN);
    for (std::size_t i = 0; i < requested.size(); ++i) {
        const auto at = std::upper_bound(days.begin(), days.end(), requested[i]);
        if (at == days.begin()) continue;
        const auto d = static_cast<std::size_t>(at - days.begin() - 1);
        std::copy_n(filled.begin() + static_cast<std::ptrdiff_t>(d * factors), factors,
                    out.begin() + static_cast<std::ptrdiff_t>(i * factors));
    }
    return out;
}

std::vector<double> factor_returns(const DailySums& sums, std::span<const std::int64_t> requested,
                                   std::span<const double> exposure, std::span<const std::size_t> columns) {
    const std::size_t nf = sums.factors;
    const std::size_t nc = columns.size();
    std::vector<double> out(requested.size() * nc, 0.0);
    for (std::size_t i = 0; i < requested.size(); ++i) {
        const auto at = std::lower_bound(sums.days.begin(), sums.days.end(), requested[i]);
        if (at == sums.days.end() || *at != requested[i]) continue;
        const auto d = static_cast<std::size_t>(at - sums.days.begin());
        for (std::size_t c = 0; c < nc; ++c) {
            const std::size_t f = columns[c];
            const double r = sums.loaded_return[d * nf + f] / exposure[i * nf + f];
            out[i * nc + c] = std::isnan(r) ? 0.0 : r;
        }
    }
    return out;
}

}  // namespace norvane::core::factors
