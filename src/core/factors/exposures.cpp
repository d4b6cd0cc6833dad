#include "core/factors/exposures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace norvane::core::factors {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// NaN terms are skipped. Adding +0.0 in their place leaves every sum's bits
// as they are (a sum begun at +0.0 is never -0.0) and lets the loops run in
// vector registers.
double or_zero(double v) noexcept {
    return std::isnan(v) ? 0.0 : v;
}

// Flags of the codes that some row carries: `given` where the caller has them.
std::vector<std::uint8_t> used_codes(const RowCodes& codes, std::size_t labels,
                                     std::span<const std::uint8_t> given) {
    if (!given.empty()) {
        if (given.size() != labels) throw std::invalid_argument("daily_sums: a flag per day code");
        return {given.begin(), given.end()};
    }
    std::vector<std::uint8_t> used(labels, 0);
    bool outside = false;
    codes.each([&](std::size_t, std::int64_t c) {
        if (static_cast<std::uint64_t>(c) < labels)
            used[static_cast<std::size_t>(c)] = 1;
        else
            outside = true;
    });
    if (outside) throw std::out_of_range("daily_sums: a day code missing or outside its table");
    return used;
}

// The distinct days that the rows of both sides carry, ascending, and the
// position among them of each day code (kNone for a code no row carries).
struct DayTable {
    std::vector<std::int64_t> days;
    std::vector<std::uint32_t> held;
    std::vector<std::uint32_t> loaded;

    DayTable(const HoldingRows& h, const LoadingRows& l) {
        const std::vector<std::uint8_t> h_used = used_codes(h.day, h.days.size(), h.day_used);
        const std::vector<std::uint8_t> l_used = used_codes(l.day, l.days.size(), l.day_used);
        for (std::size_t c = 0; c < h_used.size(); ++c)
            if (h_used[c]) days.push_back(h.days[c]);
        for (std::size_t c = 0; c < l_used.size(); ++c)
            if (l_used[c]) days.push_back(l.days[c]);
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        held = positions(h.days, h_used);
        loaded = positions(l.days, l_used);
    }

  private:
    std::vector<std::uint32_t> positions(std::span<const std::int64_t> of_code,
                                         const std::vector<std::uint8_t>& used) const {
        std::vector<std::uint32_t> out(of_code.size(), kNone);
        for (std::size_t c = 0; c < out.size(); ++c)
            if (used[c])
                out[c] = static_cast<std::uint32_t>(std::lower_bound(days.begin(), days.end(), of_code[c]) -
                                                    days.begin());
        return out;
    }
};

// Rows grouped by stock through a permutation: stock s's rows are
// order[start[s]] .. order[start[s + 1] - 1], in day order, rows of one day in
// their given order. A row of a negative stock belongs to none.
template <class StockOf, class DayOf>
void group_by_stock(std::size_t rows, std::size_t n_stocks, StockOf stock_of, DayOf day_of,
                    std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& order) {
    start.assign(n_stocks + 1, 0);
    for (std::size_t i = 0; i < rows; ++i)
        if (const std::int64_t s = stock_of(i); s >= 0) ++start[static_cast<std::size_t>(s) + 1];
    for (std::size_t s = 1; s <= n_stocks; ++s) start[s] += start[s - 1];
    order.resize(start[n_stocks]);
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < rows; ++i)
        if (const std::int64_t s = stock_of(i); s >= 0)
            order[next[static_cast<std::size_t>(s)]++] = static_cast<std::uint32_t>(i);
    const auto by_day = [&day_of](std::uint32_t a, std::uint32_t b) { return day_of(a) < day_of(b); };
    for (std::size_t s = 0; s < n_stocks; ++s) {
        const auto first = order.begin() + start[s], last = order.begin() + start[s + 1];
        if (!std::is_sorted(first, last, by_day)) std::stable_sort(first, last, by_day);
    }
}

// The position of a row's day code, kNone for a code outside the table or
// one that no row was said to carry.
inline std::uint32_t day_of(std::span<const std::uint32_t> position, std::int64_t code) noexcept {
    return static_cast<std::uint64_t>(code) < position.size() ? position[static_cast<std::size_t>(code)]
                                                              : kNone;
}

// A holding row of one stock: its day's position, weight and return.
struct Held {
    std::uint32_t day;
    double weight;
    double ret;
};

struct Loaded {
    std::uint32_t day;
    std::uint32_t row;
};

// The holding rows of each stock in day order, the last of several rows of one
// (day, stock) standing for them, and each day's weight sum over every held
// stock (with loadings or without), added in the order of the stocks. Stocks
// are asked for in ascending order, each once. In place when the rows come
// grouped by day with stocks ascending within each day (as a sorted index
// gives them): a cursor per day moves over the day's rows a block of stocks at
// a time, so that the rows are read in runs. Else, or when few stocks are held
// on each of many days, through a permutation grouped by stock.
class HeldByStock {
  public:
    HeldByStock(const HoldingRows& h, std::span<const std::uint32_t> position, std::size_t n_days)
        : h_(h), position_(position), missing_(static_cast<std::uint32_t>(h.stocks.size())) {
        for (const std::int32_t s : h.stocks)
            if (s < 0 || static_cast<std::uint32_t>(s) >= missing_)
                throw std::out_of_range("daily_sums: a holding stock's place outside [0, stocks)");
        weight_sum_.assign(n_days, 0.0);
        in_place_ = grouped_by_day(n_days) && (std::size_t{missing_} + 1) * n_days <= 4 * h.size() + 4096;
        if (in_place_) {
            block_.resize(kBlock * n_days);
            next_.resize(n_days);
            for (std::size_t d = 0; d < n_days; ++d)
                next_[d] = begin_[d] < end_[d] ? stock_at(begin_[d]) : kNone;
            fill_block(0);
            return;
        }
        permute();
        std::fill(weight_sum_.begin(), weight_sum_.end(), 0.0);
        for (std::uint32_t s = 0; s <= missing_; ++s)
            for (const Held& e : of(s)) weight_sum_[e.day] += or_zero(e.weight);
    }

    std::span<const double> weight_sum() const noexcept { return weight_sum_; }

    std::span<const Held> of(std::uint32_t s) {
        if (in_place_) {
            if (s >= block_first_ + kBlock) fill_block(s);
            const std::size_t b = s - block_first_;
            return {block_.data() + b * weight_sum_.size(), count_[b]};
        }
        taken_.clear();
        for (std::size_t k = start_[s]; k < start_[s + 1]; ++k) {
            const std::uint32_t row = order_[k];
            const std::uint32_t day = day_at(row);
            if (k + 1 < start_[s + 1] && day_at(order_[k + 1]) == day) continue;
            taken_.push_back({day, h_.weight[row], h_.ret[row]});
        }
        return taken_;
    }

  private:
    std::uint32_t stock_at(std::size_t row) const noexcept {
        const std::int64_t c = h_.stock[row];
        return c < 0 ? missing_ : static_cast<std::uint32_t>(h_.stocks[static_cast<std::size_t>(c)]);
    }
    std::uint32_t day_at(std::size_t row) const noexcept {
        return position_[static_cast<std::size_t>(h_.day[row])];
    }

    // Checks every stock code on the way, and sums each day's weights in row
    // order: the order of the stocks when the rows are grouped.
    bool grouped_by_day(std::size_t n_days) {
        begin_.assign(n_days, 0);
        end_.assign(n_days, 0);
        std::vector<std::uint8_t> seen(n_days, 0);
        // Kept apart from the loop's own state, which then stays in registers.
        bool grouped_all = true, outside_any = false;
        h_.stock.visit([&](auto stock) {
            h_.day.visit([&](auto day_code) {
                bool grouped = true, outside = false;
                const std::span<const std::uint32_t> position = position_;
                const std::int32_t* place = h_.stocks.data();
                const double* w = h_.weight.data();
                const std::size_t n = h_.size();
                const auto missing = static_cast<std::int64_t>(missing_);
                std::uint32_t day = kNone, last = 0;
                double weight = 0.0,
                       sum = 0.0;  // the row standing for the last stock, the day's sum before it
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int64_t c = stock[i];
                    const std::uint32_t d = day_of(position, day_code[i]);
                    if (c >= missing || d == kNone) {
                        outside = true;
                        continue;
                    }
                    const std::uint32_t s = c < 0 ? missing_ : static_cast<std::uint32_t>(place[c]);
                    if (d != day) {
                        if (day != kNone) weight_sum_[day] += sum + or_zero(weight);
                        grouped = grouped && !seen[d];
                        seen[d] = 1;
                        begin_[d] = static_cast<std::uint32_t>(i);
                        day = d;
                        sum = 0.0;
                    } else if (s != last) {
                        grouped = grouped && s > last;
                        sum += or_zero(weight);
                    }
                    last = s;
                    weight = w[i];
                    end_[d] = static_cast<std::uint32_t>(i + 1);
                }
                if (day != kNone) weight_sum_[day] += sum + or_zero(weight);
                grouped_all = grouped;
                outside_any = outside;
            });
        });
        if (outside_any) throw std::out_of_range("daily_sums: a holding stock or day code outside its table");
        return grouped_all;
    }

    // The rows of stocks [first, first + kBlock), each stock's in day order.
    void fill_block(std::uint32_t first) {
        block_first_ = first;
        count_.fill(0);
        const std::size_t nd = weight_sum_.size();
        const std::uint32_t end = first + kBlock;
        h_.stock.visit([&](auto stock_code) {
            const auto stock_at = [&](std::size_t row) {
                const std::int64_t c = stock_code[row];
                return c < 0 ? missing_ : static_cast<std::uint32_t>(h_.stocks[static_cast<std::size_t>(c)]);
            };
            for (std::uint32_t d = 0; d < nd; ++d) {
                while (next_[d] < end) {
                    const std::uint32_t s = next_[d];
                    const std::uint32_t row = begin_[d]++;
                    next_[d] = begin_[d] < end_[d] ? stock_at(begin_[d]) : kNone;
                    if (next_[d] == s) continue;
                    const std::size_t b = s - first;
                    block_[b * nd + count_[b]++] = {d, h_.weight[row], h_.ret[row]};
                }
            }
        });
    }

    void permute() {
        group_by_stock(
            h_.size(), std::size_t{missing_} + 1, [this](std::size_t i) { return std::int64_t{stock_at(i)}; },
            [this](std::size_t i) { return day_at(i); }, start_, order_);
    }

    const HoldingRows& h_;
    std::span<const std::uint32_t> position_;
    std::uint32_t missing_;  // the place of the stock of a missing code
    std::vector<double> weight_sum_;
    bool in_place_ = false;
    // in place: per day, the next row and its stock, and the rows of a block of stocks
    static constexpr std::uint32_t kBlock = 32;
    std::vector<std::uint32_t> begin_, end_, next_;
    std::vector<Held> block_;
    std::array<std::size_t, kBlock> count_{};
    std::uint32_t block_first_ = 0;
    // permuted: per stock and per row
    std::vector<std::uint32_t> start_, order_;
    std::vector<Held> taken_;
};

// The loading rows of each held stock in day order, the last of several rows
// of one (day, stock) standing for them. Read in place when each stock's rows
// come together with their days ascending (as a sorted index gives them; rows
// of stocks nobody holds may lie between); else through a permutation grouped
// by stock.
class LoadedByStock {
  public:
    LoadedByStock(const LoadingRows& l, std::span<const std::uint32_t> position, std::size_t n_stocks)
        : l_(l), position_(position) {
        for (const std::int32_t s : l.stocks)
            if (s >= 0 && static_cast<std::size_t>(s) >= n_stocks)
                throw std::out_of_range("daily_sums: a loading stock's place outside the holdings' stocks");
        in_place_ = grouped_by_stock(n_stocks);
        if (!in_place_) permute(n_stocks);
    }

    bool has(std::size_t s) const noexcept {
        return in_place_ ? begin_[s] < end_[s] : start_[s] < start_[s + 1];
    }

    void take(std::size_t s, std::vector<Loaded>& out) const {
        out.clear();
        l_.day.visit([&](auto day_code) {
            const auto add = [&](std::uint32_t row) {
                const std::uint32_t day = position_[static_cast<std::size_t>(day_code[row])];
                if (!out.empty() && out.back().day == day)
                    out.back().row = row;
                else
                    out.push_back({day, row});
            };
            if (!in_place_) {
                for (std::size_t k = start_[s]; k < start_[s + 1]; ++k) add(order_[k]);
            } else if (!foreign_) {
                for (std::uint32_t row = begin_[s]; row < end_[s]; ++row) add(row);
            } else {
                for (std::uint32_t row = begin_[s]; row < end_[s]; ++row)
                    if (stock_at(row) == static_cast<std::int64_t>(s)) add(row);
            }
        });
    }

  private:
    std::int64_t stock_at(std::size_t row) const noexcept {
        const std::int64_t c = l_.stock[row];
        return c < 0 ? -1 : l_.stocks[static_cast<std::size_t>(c)];
    }
    std::uint32_t day_at(std::size_t row) const noexcept {
        return position_[static_cast<std::size_t>(l_.day[row])];
    }

    // Checks every stock code on the way.
    bool grouped_by_stock(std::size_t n_stocks) {
        begin_.assign(n_stocks, 0);
        end_.assign(n_stocks, 0);
        std::vector<std::uint8_t> seen(n_stocks, 0);
        // Kept apart from the loop's own state, which then stays in registers.
        bool grouped_all = true, outside_any = false;
        std::size_t held_rows_all = 0;
        l_.stock.visit([&](auto stock_code) {
            l_.day.visit([&](auto day_code) {
                bool grouped = true, outside = false;
                std::size_t held_rows = 0;
                const std::span<const std::uint32_t> position = position_;
                const std::int32_t* place = l_.stocks.data();
                const auto places = static_cast<std::int64_t>(l_.stocks.size());
                const std::size_t n = l_.size();
                std::int64_t stock = -1;
                std::uint32_t last = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int64_t c = stock_code[i];
                    if (c >= places) {
                        outside = true;
                        continue;
                    }
                    const std::int64_t s = c < 0 ? -1 : place[c];
                    if (s < 0) continue;
                    ++held_rows;
                    const std::uint32_t d = day_of(position, day_code[i]);
                    if (d == kNone) {
                        outside = true;
                        continue;
                    }
                    if (s != stock) {
                        grouped = grouped && !seen[static_cast<std::size_t>(s)];
                        seen[static_cast<std::size_t>(s)] = 1;
                        begin_[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(i);
                        stock = s;
                        last = 0;
                    }
                    grouped = grouped && d >= last;
                    last = d;
                    end_[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(i + 1);
                }
                grouped_all = grouped;
                outside_any = outside;
                held_rows_all = held_rows;
            });
        });
        if (outside_any) throw std::out_of_range("daily_sums: a loading stock or day code outside its table");
        std::size_t spanned = 0;
        for (std::size_t s = 0; s < n_stocks; ++s) spanned += end_[s] - begin_[s];
        foreign_ = spanned != held_rows_all;
        return grouped_all;
    }

    void permute(std::size_t n_stocks) {
        group_by_stock(
            l_.size(), n_stocks, [this](std::size_t i) { return stock_at(i); },
            [this](std::size_t i) { return day_at(i); }, start_, order_);
    }

    const LoadingRows& l_;
    std::span<const std::uint32_t> position_;
    bool in_place_ = false;
    bool foreign_ = false;                      // rows of other stocks within a stock's run
    std::vector<std::uint32_t> begin_, end_;    // per stock, in place
    std::vector<std::uint32_t> start_, order_;  // per stock and per row, permuted
};

// The cells of each loading row side by side, where they lie in a row-major
// block.
struct CellsInPlace {
    const double* data;
    std::ptrdiff_t row_stride;

    const double* of(const Loaded* entry) const noexcept {
        return data + static_cast<std::ptrdiff_t>(entry->row) * row_stride;
    }
    // Asked for a few rows ahead: a stock's rows lie a few hundred bytes
    // apart, and waiting for each from memory costs more than the sums on it.
    void prefetch(const Loaded* entry, std::size_t nf) const noexcept {
        const double* row = of(entry);
        for (std::size_t f = 0; f < nf; f += 8) __builtin_prefetch(row + f);
    }
};

// Four cells of one row, or of one column, in a vector register.
using Quad = double __attribute__((vector_size(32)));

// The cells of each loading row of another layout, gathered side by side for
// a chunk of a stock's entries at a time, so that a column-major block
// delivered stock by stock is read as long runs.
class GatheredCells {
  public:
    explicit GatheredCells(const Panel<const double>& values)
        : values_(values), buffer_(kChunk * values.cols) {}

    // The entries of the next stock, then asked for in ascending order.
    void start(std::span<const Loaded> entries) noexcept {
        entries_ = entries;
        first_ = end_ = 0;
    }

    const double* of(const Loaded* entry) noexcept {
        const auto p = static_cast<std::size_t>(entry - entries_.data());
        if (p >= end_) {
            first_ = p;
            end_ = std::min(p + kChunk, entries_.size());
            gather(first_, end_);
        }
        return &buffer_[(p - first_) * values_.cols];
    }
    void prefetch(const Loaded*, std::size_t) const noexcept {}

  private:
    // Where the chunk's rows follow one another in each column, four columns
    // at a time down the chunk, four rows by four columns turned at once: four
    // streams in, short runs out. The same rows of the next chunk, most often
    // the next stock's, are asked for from memory meanwhile.
    [[gnu::always_inline]] void gather(std::size_t first, std::size_t end) noexcept {
        const std::size_t nf = values_.cols;
        const std::size_t r0 = entries_[first].row;
        if (values_.row_stride == 1 && runs(first, end)) {
            const std::size_t n = end - first;
            std::size_t f = 0;
            for (; f + 4 <= nf; f += 4) {
                const double* col[4];
                for (std::size_t b = 0; b < 4; ++b) col[b] = &values_(r0, f + b);
                std::size_t q = 0;
                for (; q + 4 <= n; q += 4) {
                    if (q % 8 == 0 && r0 + n + q < values_.rows)
                        for (std::size_t b = 0; b < 4; ++b) __builtin_prefetch(col[b] + n + q, 0, 1);
                    Quad a, b, c, d;
                    std::memcpy(&a, col[0] + q, sizeof a);
                    std::memcpy(&b, col[1] + q, sizeof b);
                    std::memcpy(&c, col[2] + q, sizeof c);
                    std::memcpy(&d, col[3] + q, sizeof d);
                    const Quad ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
                    const Quad ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
                    const Quad cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
                    const Quad cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
                    const Quad row[4] = {__builtin_shufflevector(ab0, cd0, 0, 1, 4, 5),
                                         __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5),
                                         __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7),
                                         __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7)};
                    for (std::size_t k = 0; k < 4; ++k)
                        std::memcpy(&buffer_[(q + k) * nf + f], &row[k], sizeof(Quad));
                }
                for (; q < n; ++q)
                    for (std::size_t b = 0; b < 4; ++b) buffer_[q * nf + f + b] = col[b][q];
            }
            for (; f < nf; ++f)
                for (std::size_t q = 0; q < n; ++q) buffer_[q * nf + f] = values_(r0 + q, f);
            return;
        }
        for (std::size_t q = first; q < end; ++q)
            for (std::size_t f = 0; f < nf; ++f) buffer_[(q - first) * nf + f] = values_(entries_[q].row, f);
    }

    bool runs(std::size_t first, std::size_t end) const noexcept {
        for (std::size_t q = first + 1; q < end; ++q)
            if (entries_[q].row != entries_[q - 1].row + 1) return false;
        return true;
    }

    static constexpr std::size_t kChunk = 256;
    const Panel<const double>& values_;
    std::span<const Loaded> entries_;
    std::vector<double> buffer_;
    std::size_t first_ = 0, end_ = 0;
};

// Wider vector registers where the processor has them: the same operations
// in the same order, so the same bits.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define NORVANE_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef NORVANE_WIDE_VECTORS
#define NORVANE_WIDE_VECTORS
#endif

// The sweeps over the factors of one (stock, day). The rows they read and
// write never overlap; saying so lets them run in vector registers without a
// check of the addresses on every day.
[[gnu::always_inline]] inline void carry(const double* __restrict cells, double* __restrict carried,
                                         std::size_t nf) noexcept {
    for (std::size_t f = 0; f < nf; ++f) carried[f] = std::isnan(cells[f]) ? carried[f] : cells[f];
}

[[gnu::always_inline]] inline void add_carried(const double* __restrict carried, double w, double wn,
                                               double* __restrict exposure, double* __restrict normalized,
                                               std::size_t nf) noexcept {
    for (std::size_t f = 0; f < nf; ++f) {
        exposure[f] += or_zero(w * carried[f]);
        normalized[f] += or_zero(wn * carried[f]);
    }
}

[[gnu::always_inline]] inline void add_own(const double* __restrict cells, double* __restrict carried,
                                           double w, double wn, double earned, double* __restrict exposure,
                                           double* __restrict normalized, double* __restrict loaded,
                                           std::size_t nf) noexcept {
    for (std::size_t f = 0; f < nf; ++f) {
        const double c = std::isnan(cells[f]) ? carried[f] : cells[f];
        carried[f] = c;
        exposure[f] += or_zero(w * c);
        normalized[f] += or_zero(wn * c);
        loaded[f] += or_zero(cells[f] * earned);
    }
}

// One stock's terms added to the day sums, its days in ascending order over
// both sides (one entry per day on each). Before the stock's first loading
// its carried loadings are all missing, and after its last holding nothing
// is summed: both add nothing and are passed over.
constexpr std::ptrdiff_t kAhead = 8;  // rows

template <class Cells>
[[gnu::always_inline]] inline void add_stock(std::span<const Held> h, std::span<const Loaded> l, Cells& cells,
                                             std::span<const double> weight_sum, std::span<double> carried,
                                             DailySums& out) {
    const std::size_t nf = out.factors;
    std::fill(carried.begin(), carried.end(), kNaN);
    const Held* hi = h.data();
    const Held* const h_end = hi + h.size();
    const Loaded* li = l.data();
    const Loaded* const l_end = li + l.size();
    while (hi != h_end && li != l_end && hi->day < li->day) ++hi;
    while (hi != h_end) {
        const std::uint32_t day = hi->day;
        while (li != l_end && li->day < day) carry(cells.of(li++), carried.data(), nf);
        const double w = hi->weight;
        const double wn = w / weight_sum[day];
        double* exposure = &out.exposure[day * nf];
        double* normalized = &out.normalized[day * nf];
        if (li != l_end && li->day == day) {
            // The common day: the stock's own loadings and its weight, in one sweep.
            if (l_end - li > kAhead) cells.prefetch(li + kAhead, nf);
            add_own(cells.of(li++), carried.data(), w, wn, w * hi->ret, exposure, normalized,
                    &out.loaded_return[day * nf], nf);
        } else {
            add_carried(carried.data(), w, wn, exposure, normalized, nf);
        }
        ++hi;
    }
}

NORVANE_WIDE_VECTORS
void add_stock_in_place(std::span<const Held> h, std::span<const Loaded> l, CellsInPlace cells,
                        std::span<const double> weight_sum, std::span<double> carried, DailySums& out) {
    add_stock(h, l, cells, weight_sum, carried, out);
}

NORVANE_WIDE_VECTORS
void add_stock_gathered(std::span<const Held> h, std::span<const Loaded> l, GatheredCells& cells,
                        std::span<const double> weight_sum, std::span<double> carried, DailySums& out) {
    cells.start(l);
    add_stock(h, l, cells, weight_sum, carried, out);
}

}  // namespace

DailySums daily_sums(const HoldingRows& holdings, const LoadingRows& loadings) {
    const std::size_t nf = loadings.values.cols;
    if (holdings.stock.size != holdings.size() || holdings.weight.size() != holdings.size() ||
        holdings.ret.size() != holdings.size() || loadings.stock.size != loadings.size() ||
        loadings.values.rows != loadings.size())
        throw std::invalid_argument("daily_sums: columns of one side differ in length");
    if (holdings.size() >= kNone || loadings.size() >= kNone)
        throw std::length_error("daily_sums: too many rows");
    const DayTable table(holdings, loadings);
    const std::size_t nd = table.days.size();
    const auto n_stocks = static_cast<std::uint32_t>(holdings.stocks.size());
    HeldByStock held(holdings, table.held, nd);
    const LoadedByStock loaded(loadings, table.loaded, n_stocks);

    DailySums out;
    out.factors = nf;
    out.days = table.days;
    out.exposure.assign(nd * nf, 0.0);
    out.normalized.assign(nd * nf, 0.0);
    out.loaded_return.assign(nd * nf, 0.0);

    // Stock by stock in their order: every cell of a day still receives its
    // terms in ascending stock order, as a walk day by day would add them. A
    // stock without loadings adds only zeros, and is passed over.
    std::vector<Loaded> l;
    std::vector<double> carried(nf);
    const Panel<const double>& values = loadings.values;
    std::optional<GatheredCells> gathered;
    if (values.col_stride != 1) gathered.emplace(values);
    for (std::uint32_t s = 0; s < n_stocks; ++s) {
        const std::span<const Held> h = held.of(s);
        if (h.empty() || !loaded.has(s)) continue;
        loaded.take(s, l);
        if (gathered)
            add_stock_gathered(h, l, *gathered, held.weight_sum(), carried, out);
        else
            add_stock_in_place(h, l, {values.data, values.row_stride}, held.weight_sum(), carried, out);
    }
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
