/*
 * Tells which days and ids have data by forward passes that keep a first and a last position, and
 * sorts weights into three states. held_by_code gives a state per code, held_in_windows merges the
 * states of days into windows, and unheld and ends_dated_off read such window states. Nothing is
 * shared between calls, but the merging relies on the order of Held's values: nothing, zeros,
 * weight.
 */
#include "core/holdings/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvane::core::holdings {

std::int64_t Coverage::latest() const noexcept {
    std::int64_t out = -1;
    for (std::int64_t l : last) out = std::max(out, l);
    return out;
}

std::size_t Coverage::with_data() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(first.begin(), first.end(), [](std::int64_t f) { return f >= 0; }));
}

Coverage coverage(std::span<const char> has_data, std::size_t rows, std::size_t cols) {
    Coverage c{std::vector<std::int64_t>(cols, -1), std::vector<std::int64_t>(cols, -1)};
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t j = 0; j < cols; ++j) {
            if (!has_data[r * cols + j]) continue;
            // The first hit sticks while the last is overwritten: data in rows 1 and 3 gives first
            // 1 and last 3, so row 2 counts as covered too.
            if (c.first[j] < 0) c.first[j] = static_cast<std::int64_t>(r);
            c.last[j] = static_cast<std::int64_t>(r);
        }
    return c;
}

std::vector<char> priced_span(std::span<const std::int64_t> price_days, Panel<const double> price,
                              std::span<const std::int64_t> days) {
    std::vector<char> out(days.size() * price.cols, 0);
    for (std::size_t j = 0; j < price.cols; ++j) {
        // A first still equal to price.rows after the scan marks a column without prices, which
        // keeps its zeros.
        std::size_t first = price.rows, last = 0;
        for (std::size_t r = 0; r < price.rows; ++r) {
            if (std::isnan(price(r, j))) continue;
            first = std::min(first, r);
            last = r;
        }
        if (first == price.rows) continue;
        // The first priced day is left out, having no earlier price: prices on days 10 and 14 mark
        // days 11 to 14.
        for (std::size_t i = 0; i < days.size(); ++i)
            out[i * price.cols + j] = days[i] > price_days[first] && days[i] <= price_days[last];
    }
    return out;
}

namespace {

// Whether any of the weights is neither 0 nor missing: most often the first is.
bool weighted(const double* w, std::size_t n) noexcept {
    for (std::size_t k = 0; k < n; ++k)
        if (w[k] != 0.0 && !std::isnan(w[k])) return true;
    return false;
}

}  // namespace

std::vector<Held> held_by_code(const RowCodes& codes, std::span<const double> weight, std::size_t labels) {
    std::vector<Held> out(labels, Held::nothing);
    // The runs index the weights by row, so a shorter array would be read past its end.
    if (weight.size() < codes.size) return out;
    // Rows come in runs of one day (a sorted index holds each day's rows together).
    codes.each_run([&](std::int64_t c, std::size_t start, std::size_t end) {
        // The cast makes -1 a huge number, so one comparison drops negative codes and those past
        // the labels.
        if (static_cast<std::uint64_t>(c) >= labels) return;
        Held& h = out[static_cast<std::size_t>(c)];
        // A code can return in a later run: zeros may still rise to weight, but weight is final
        // and spares the scan.
        if (h != Held::weight) h = weighted(weight.data() + start, end - start) ? Held::weight : Held::zeros;
    });
    return out;
}

std::vector<Held> held_in_windows(std::span<const std::int64_t> day, std::span<const Held> held,
                                  std::span<const std::int64_t> from, std::span<const std::int64_t> to) {
    std::vector<Held> out(from.size(), Held::nothing);
    for (std::size_t i = 0; i < from.size(); ++i) {
        // Each window searches afresh, so windows may overlap; both bounds are inclusive.
        auto k = static_cast<std::size_t>(std::lower_bound(day.begin(), day.end(), from[i]) - day.begin());
        for (; k < day.size() && day[k] <= to[i]; ++k) out[i] = std::max(out[i], held[k]);
    }
    return out;
}

Unheld unheld(std::span<const Held> held) {
    Unheld out;
    std::size_t first = held.size(), last = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] == Held::nothing) continue;
        first = std::min(first, i);
        last = i;
    }
    // States nothing, weight, nothing, zeros, nothing give inner {2}, ends {0, 4} and zeros {3}.
    // With no rows at all, first stays at the size and every window falls to ends.
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] == Held::zeros) out.zeros.push_back(i);
        if (held[i] != Held::nothing) continue;
        (i > first && i < last ? out.inner : out.ends).push_back(i);
    }
    return out;
}

bool ends_dated_off(std::span<const std::int64_t> day, std::span<const Held> held,
                    std::span<const std::int64_t> from, std::span<const std::int64_t> to) noexcept {
    // Without windows, front() and back() below would be undefined.
    if (held.empty()) return false;
    const bool before = std::any_of(day.begin(), day.end(), [&](std::int64_t d) { return d < from.front(); });
    const bool after = std::any_of(day.begin(), day.end(), [&](std::int64_t d) { return d > to.back(); });
    return (held.front() == Held::nothing && after) || (held.back() == Held::nothing && before);
}

}  // namespace norvane::core::holdings
