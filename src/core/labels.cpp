#include "core/labels.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace norvane::core::labels {

namespace {

bool within(std::int64_t code, std::size_t n) {
    return code >= 0 && static_cast<std::size_t>(code) < n;
}

}  // namespace

std::vector<std::int64_t> rows_with_codes(std::span<const std::int64_t> codes,
                                          std::span<const std::uint8_t> wanted) {
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (within(codes[i], wanted.size()) && wanted[static_cast<std::size_t>(codes[i])])
            rows.push_back(static_cast<std::int64_t>(i));
    return rows;
}

std::vector<std::uint8_t> occurring(std::span<const std::int64_t> codes, std::size_t n_values) {
    std::vector<std::uint8_t> seen(n_values, 0);
    for (std::int64_t c : codes)
        if (within(c, n_values)) seen[static_cast<std::size_t>(c)] = 1;
    return seen;
}

namespace {

constexpr std::size_t kBlock = 2048;

std::size_t row_count(std::span<const RowCodes> levels) {
    if (levels.empty()) return 0;
    std::size_t rows = levels.front().size;
    for (const RowCodes& level : levels) rows = std::min(rows, level.size);
    return rows;
}

// The numbers of rows start .. start + n - 1, n at most kBlock: each level's
// codes (mapped where it has a map) folded into the numbers in one loop.
void block_keys(const LabelRows& rows, std::size_t start, std::size_t n, std::int64_t* keys) {
    for (std::size_t k = 0; k < rows.levels.size(); ++k) {
        const bool mapped = k < rows.maps.size() && !rows.maps[k].empty();
        const std::int64_t* map = mapped ? rows.maps[k].data() : nullptr;
        const std::uint64_t map_size = mapped ? rows.maps[k].size() : 0;
        const auto size = static_cast<std::int64_t>(rows.sizes[k]);
        rows.levels[k].visit_packed([&](auto read) {
            const auto code = [&](std::size_t j) -> std::int64_t {
                const std::int64_t c = read[start + j];
                if (!mapped) return c;
                return static_cast<std::uint64_t>(c) < map_size ? map[c] : -1;
            };
            if (k == 0) {
                for (std::size_t j = 0; j < n; ++j) keys[j] = code(j);
                return;
            }
            for (std::size_t j = 0; j < n; ++j) {
                const std::int64_t c = code(j);
                keys[j] = (keys[j] | c) < 0 ? -1 : keys[j] * size + c;
            }
        });
    }
}

// The numbers of rows start .. start + n - 1, a block at a time.
void keys_of(const LabelRows& rows, std::size_t start, std::size_t n, std::int64_t* keys) {
    for (std::size_t done = 0; done < n; done += kBlock)
        block_keys(rows, start + done, std::min(kBlock, n - done), keys + done);
}

// f(first row, numbers) per block of rows, until f returns true.
template <class F>
void each_key_block(const LabelRows& rows, F&& f) {
    const std::size_t n_rows = row_count(rows.levels);
    std::array<std::int64_t, kBlock> keys;
    for (std::size_t start = 0; start < n_rows; start += kBlock) {
        const std::size_t n = std::min(kBlock, n_rows - start);
        keys_of(rows, start, n, keys.data());
        if (f(start, std::span<const std::int64_t>(keys.data(), n))) return;
    }
}

// Each of rows `from` .. `from` + n - 1 (`from` >= 1) against the row before
// in one level, where its order is still 0 (equal in the levels before): -1,
// 0 or 1. Returns the least code met. Packed codes are read as T in a loop the
// compiler vectorises.
template <class T>
std::int64_t order_packed(const char* data, std::size_t from, std::size_t n, std::int8_t* order) {
    T least = 0;
    for (std::size_t j = 0; j < n; ++j) {
        T code, before;
        std::memcpy(&code, data + (from + j) * sizeof(T), sizeof(T));
        std::memcpy(&before, data + (from + j - 1) * sizeof(T), sizeof(T));
        least = code < least ? code : least;
        const auto sign = static_cast<std::int8_t>((code > before) - (code < before));
        order[j] = order[j] != 0 ? order[j] : sign;
    }
    return least;
}

std::int64_t order_against_previous(const RowCodes& level, std::size_t from, std::size_t n,
                                    std::int8_t* order) {
    if (level.stride == level.width)
        return level.with_type(
            [&](auto type) { return order_packed<decltype(type)>(level.data, from, n, order); });
    std::int64_t least = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t code = level[from + j], before = level[from + j - 1];
        least = std::min(least, code);
        const auto sign = static_cast<std::int8_t>((code > before) - (code < before));
        order[j] = order[j] != 0 ? order[j] : sign;
    }
    return least;
}

// Rows in ascending order of their codes, none missing, meet a repeat beside
// its twin. Each row is compared with the one before, level by level (the
// first level that differs decides), a block at a time; empty where the rows
// are not in that order or miss a label.
std::optional<std::optional<std::size_t>> repeat_in_sorted(std::span<const RowCodes> levels) {
    const std::size_t rows = row_count(levels);
    for (const RowCodes& level : levels)
        if (level[0] < 0) return std::nullopt;
    std::array<std::int8_t, kBlock> order;
    for (std::size_t start = 1; start < rows; start += kBlock) {
        const std::size_t n = std::min(kBlock, rows - start);
        std::fill_n(order.begin(), n, std::int8_t{0});
        std::int64_t least = 0;
        for (const RowCodes& level : levels)
            least = std::min(least, order_against_previous(level, start, n, order.data()));
        if (least < 0) return std::nullopt;
        int ascending = 1;
        for (std::size_t j = 0; j < n; ++j) ascending &= order[j] > 0;
        if (ascending) continue;
        for (std::size_t j = 0; j < n; ++j) {
            if (order[j] < 0) return std::nullopt;
            if (order[j] == 0) return std::optional<std::size_t>(start + j);
        }
    }
    return std::optional<std::size_t>();
}

std::optional<std::size_t> repeat_in_table(std::span<const RowCodes> levels,
                                           std::span<const std::size_t> sizes, std::uint64_t combinations) {
    std::vector<std::uint64_t> seen(combinations / 64 + 1, 0);
    std::optional<std::size_t> out;
    each_key_block(LabelRows{levels, sizes}, [&](std::size_t start, std::span<const std::int64_t> keys) {
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (keys[j] < 0) continue;
            const auto key = static_cast<std::uint64_t>(keys[j]);
            std::uint64_t& word = seen[key / 64];
            const std::uint64_t bit = std::uint64_t{1} << (key % 64);
            if (word & bit) {
                out = start + j;
                return true;
            }
            word |= bit;
        }
        return false;
    });
    return out;
}

std::optional<std::size_t> repeat_by_sorting(std::span<const RowCodes> levels) {
    const std::size_t rows = row_count(levels);
    const auto code = [&](std::size_t k, std::size_t row) { return levels[k][row]; };
    std::vector<std::size_t> order;
    for (std::size_t row = 0; row < rows; ++row) {
        bool missing = false;
        for (std::size_t k = 0; k < levels.size(); ++k) missing = missing || code(k, row) < 0;
        if (!missing) order.push_back(row);
    }
    const auto compare = [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < levels.size(); ++k)
            if (code(k, a) != code(k, b)) return code(k, a) < code(k, b) ? -1 : 1;
        return 0;
    };
    // Equal codes keep their row order: each later row of a run repeats the first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
    std::optional<std::size_t> repeat;
    for (std::size_t i = 1; i < order.size(); ++i)
        if (compare(order[i - 1], order[i]) == 0 && (!repeat || order[i] < *repeat)) repeat = order[i];
    return repeat;
}

}  // namespace

std::optional<std::size_t> first_repeated_row(std::span<const RowCodes> levels,
                                              std::span<const std::size_t> sizes) {
    if (levels.empty() || row_count(levels) == 0) return std::nullopt;
    if (const auto sorted = repeat_in_sorted(levels)) return *sorted;
    // The numbers fit in an int64 unless the levels are extraordinarily long.
    std::uint64_t combinations = 1;
    bool fits = true;
    for (std::size_t size : sizes) fits = fits && widen(combinations, size);
    // A table of one bit per combination, no larger than a copy of the codes would be.
    const std::uint64_t rows = row_count(levels);
    if (fits && combinations <= 64 * std::max<std::uint64_t>(rows, 1 << 16))
        return repeat_in_table(levels, sizes, combinations);
    return repeat_by_sorting(levels);
}

namespace {

// A row's part of its number among the combinations of a level's labels and
// the levels after it, no row where it lacks a label: small enough that the
// sum of a row's parts stays negative.
constexpr std::int64_t kUnmatched = -(std::int64_t{1} << 40);
// The most combinations of the levels after the first that a table of rows spans.
constexpr std::uint64_t kInnerCombinations = std::uint64_t{1} << 16;
// Rows such a table names.
constexpr std::size_t kNoRow = std::numeric_limits<std::int32_t>::max();

// Each code's part (at [code + 1], a missing one at [0]): its label's place
// among `labels` (through `map` where given, -1 for none), times `stride`.
std::vector<std::int64_t> parts_of(std::size_t own, const std::vector<std::int64_t>* map, std::size_t labels,
                                   std::int64_t stride) {
    std::vector<std::int64_t> out(own + 1, kUnmatched);
    for (std::size_t c = 0; c < own; ++c) {
        const std::int64_t at = map ? (*map)[c] : static_cast<std::int64_t>(c);
        if (within(at, labels)) out[c + 1] = at * stride;
    }
    return out;
}

// The numbers of rows start .. end - 1 among the combinations of the levels
// after the first, negative for none: each level's part added, read where the
// codes lie.
void inner_numbers(const LabelRows& rows, const std::vector<std::vector<std::int64_t>>& parts,
                   std::size_t start, std::size_t end, std::vector<std::int64_t>& out) {
    const std::size_t n = end - start;
    out.resize(n);
    // Through plain pointers: writes to `out` would otherwise make every read of its size wait.
    std::int64_t* number = out.data();
    for (std::size_t k = 1; k < rows.levels.size(); ++k) {
        const std::int64_t* part = parts[k].data();
        const std::uint64_t size = parts[k].size();
        const bool first = k == 1;
        rows.levels[k].visit_packed([&](auto read) {
            for (std::size_t j = 0; j < n; ++j) {
                const auto at = static_cast<std::uint64_t>(read[start + j] + 1);
                const std::int64_t p = at < size ? part[at] : kUnmatched;
                number[j] = first ? p : number[j] + p;
            }
        });
    }
}

// values_on where `from` holds each label of its first level in one run of
// rows (a date's rows together), in any order: each run of `to` is matched
// against the one run of `from` of its label through a table of the other
// levels' combinations, filled and emptied run by run. False where the first
// level's runs repeat a label, or the tables would outgrow the rows.
bool matched_by_runs(const LabelRows& from, std::span<const double> values, const LabelRows& to,
                     std::vector<double>& out) {
    const std::size_t levels = to.levels.size();
    const std::size_t m = std::min(row_count(from.levels), values.size()), n = row_count(to.levels);
    if (levels < 2 || from.levels.size() != levels || std::max(m, n) >= kNoRow) return false;
    std::uint64_t inner = 1;
    for (std::size_t k = 1; k < levels; ++k)
        if (!widen(inner, to.sizes[k])) return false;
    const std::size_t first_labels = to.sizes[0];
    if (inner > kInnerCombinations || first_labels > 4 * (m + n) + 4096) return false;
    const auto map_of = [&](std::size_t k) -> const std::vector<std::int64_t>* {
        return k < from.maps.size() && !from.maps[k].empty() ? &from.maps[k] : nullptr;
    };
    std::vector<std::vector<std::int64_t>> from_parts(levels), to_parts(levels);
    std::int64_t stride = 1;
    for (std::size_t k = levels - 1; k >= 1; --k) {
        const std::vector<std::int64_t>* map = map_of(k);
        from_parts[k] = parts_of(map ? map->size() : to.sizes[k], map, to.sizes[k], stride);
        to_parts[k] = parts_of(to.sizes[k], nullptr, to.sizes[k], stride);
        stride *= static_cast<std::int64_t>(std::max<std::size_t>(to.sizes[k], 1));
    }
    // The one run of `from` of each first-level label of `to` (empty: none).
    std::vector<std::uint32_t> run_start(first_labels, 0), run_end(first_labels, 0);
    const std::vector<std::int64_t>* first_map = map_of(0);
    bool scattered = false;
    from.levels[0].each_run([&](std::int64_t c, std::size_t start, std::size_t end) {
        if (start >= m) return;
        const std::int64_t at = !first_map                     ? c
                                : within(c, first_map->size()) ? (*first_map)[static_cast<std::size_t>(c)]
                                                               : -1;
        if (!within(at, first_labels)) return;
        const auto label = static_cast<std::size_t>(at);
        scattered = scattered || run_end[label] != 0;
        run_start[label] = static_cast<std::uint32_t>(start);
        run_end[label] = static_cast<std::uint32_t>(std::min(end, m));
    });
    if (scattered) return false;
    std::vector<std::int32_t> row_of(inner, -1);
    std::vector<std::int64_t> from_numbers, to_numbers;
    to.levels[0].each_run([&](std::int64_t c, std::size_t start, std::size_t end) {
        if (!within(c, first_labels) || run_end[static_cast<std::size_t>(c)] == 0) return;
        const std::size_t from_start = run_start[static_cast<std::size_t>(c)];
        inner_numbers(from, from_parts, from_start, run_end[static_cast<std::size_t>(c)], from_numbers);
        // Backwards: the first row of several with the same labels is written last.
        for (std::size_t i = from_numbers.size(); i-- > 0;)
            if (from_numbers[i] >= 0)
                row_of[static_cast<std::size_t>(from_numbers[i])] = static_cast<std::int32_t>(from_start + i);
        inner_numbers(to, to_parts, start, end, to_numbers);
        for (std::size_t i = 0; i < to_numbers.size(); ++i) {
            if (to_numbers[i] < 0) continue;
            const std::int32_t row = row_of[static_cast<std::size_t>(to_numbers[i])];
            if (row >= 0) out[start + i] = values[static_cast<std::size_t>(row)];
        }
        for (const std::int64_t number : from_numbers)
            if (number >= 0) row_of[static_cast<std::size_t>(number)] = -1;
    });
    return true;
}

// values_on for rows in order on both sides (negative numbers passed over): one
// walk along both, a block of each side's numbers at a time, the order checked
// on the way; false, `out` half filled, where a side is out of order.
bool merged_in_order(const LabelRows& from, std::span<const double> values, const LabelRows& to,
                     std::vector<double>& out) {
    const std::size_t m = std::min(row_count(from.levels), values.size()), n = row_count(to.levels);
    std::array<std::int64_t, kBlock> source, target;
    std::size_t first = 0, count = std::min(kBlock, m), j = 0;  // the source block and the row in it
    if (count > 0) block_keys(from, 0, count, source.data());
    std::int64_t last_source = -1, last_target = -1;
    // The source row at or beyond `key`: false where the source is out of order.
    const auto reach = [&](std::int64_t key) {
        for (;;) {
            if (j == count) {
                if (first + count >= m) return true;
                first += count;
                count = std::min(kBlock, m - first);
                block_keys(from, first, count, source.data());
                j = 0;
            }
            const std::int64_t s = source[j];
            if (s >= 0) {
                if (s < last_source) return false;
                last_source = s;
                if (s >= key) return true;
            }
            ++j;
        }
    };
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t block = std::min(kBlock, n - start);
        block_keys(to, start, block, target.data());
        for (std::size_t i = 0; i < block; ++i) {
            const std::int64_t key = target[i];
            if (key < 0) continue;
            if (key < last_target || !reach(key)) return false;
            last_target = key;
            if (j < count && source[j] == key) out[start + i] = values[first + j];
        }
    }
    // The source rows beyond the last target are in order too, or a match was missed.
    return reach(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

std::vector<double> values_on(const LabelRows& from, std::span<const double> values, const LabelRows& to,
                              std::uint64_t combinations) {
    const std::size_t n = row_count(to.levels), m = std::min(row_count(from.levels), values.size());
    std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
    if (matched_by_runs(from, values, to, out) || merged_in_order(from, values, to, out)) return out;
    std::vector<std::int64_t> source(m), target(n);
    if (m > 0) keys_of(from, 0, m, source.data());
    if (n > 0) keys_of(to, 0, n, target.data());
    const std::uint64_t rows = std::max(m, n);
    if (combinations <= 4 * std::max<std::uint64_t>(rows, 1 << 16)) {
        std::vector<std::int64_t> row_of(combinations, -1);
        for (std::size_t i = m; i-- > 0;)  // backwards: the first row is written last
            if (source[i] >= 0) row_of[static_cast<std::size_t>(source[i])] = static_cast<std::int64_t>(i);
        for (std::size_t i = 0; i < n; ++i)
            if (target[i] >= 0 && row_of[static_cast<std::size_t>(target[i])] >= 0)
                out[i] = values[static_cast<std::size_t>(row_of[static_cast<std::size_t>(target[i])])];
        return out;
    }
    std::unordered_map<std::int64_t, std::size_t> row_of;
    row_of.reserve(m);
    for (std::size_t i = 0; i < m; ++i)
        if (source[i] >= 0) row_of.emplace(source[i], i);
    for (std::size_t i = 0; i < n; ++i) {
        if (target[i] < 0) continue;
        const auto it = row_of.find(target[i]);
        if (it != row_of.end()) out[i] = values[it->second];
    }
    return out;
}

std::vector<std::int64_t> first_appearance(std::span<const std::int64_t> codes, std::size_t n_values) {
    std::vector<std::uint8_t> seen(n_values, 0);
    std::vector<std::int64_t> order;
    for (std::int64_t c : codes) {
        if (!within(c, n_values) || seen[static_cast<std::size_t>(c)]) continue;
        seen[static_cast<std::size_t>(c)] = 1;
        order.push_back(c);
    }
    return order;
}

Gathered gather(Panel<const double> panel, std::span<const std::int64_t> row_of_date,
                std::span<const std::int64_t> col_of_id, std::span<const std::int64_t> date_codes,
                std::span<const std::int64_t> id_codes) {
    Gathered g;
    const std::size_t n = std::min(date_codes.size(), id_codes.size());
    g.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t d = date_codes[i], k = id_codes[i];
        const std::int64_t r = within(d, row_of_date.size()) ? row_of_date[static_cast<std::size_t>(d)] : -1;
        const std::int64_t c = within(k, col_of_id.size()) ? col_of_id[static_cast<std::size_t>(k)] : -1;
        if (!within(r, panel.rows) || !within(c, panel.cols)) {
            g.miss = i;
            return g;
        }
        g.values.push_back(panel(static_cast<std::size_t>(r), static_cast<std::size_t>(c)));
    }
    return g;
}

bool same_codes(const RowCodes& a, const RowCodes& b) noexcept {
    if (a.size != b.size) return false;
    if (a.width == b.width && a.stride == a.width && b.stride == b.width)
        return a.size == 0 || std::memcmp(a.data, b.data, a.size * static_cast<std::size_t>(a.width)) == 0;
    for (std::size_t i = 0; i < a.size; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace norvane::core::labels
