#include "core/labels.hpp"

#include <algorithm>
#include <tuple>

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

std::optional<std::size_t> first_repeated_pair(std::span<const std::int64_t> first,
                                               std::span<const std::int64_t> second) {
    // Sorted by pair, then row: each later row of an equal pair is a repeat.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> rows;
    rows.reserve(first.size());
    for (std::size_t i = 0; i < first.size() && i < second.size(); ++i)
        if (first[i] >= 0 && second[i] >= 0) rows.emplace_back(first[i], second[i], i);
    std::sort(rows.begin(), rows.end());
    std::optional<std::size_t> repeat;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const std::size_t row = std::get<2>(rows[k]);
        const bool same = std::get<0>(rows[k]) == std::get<0>(rows[k - 1]) &&
                          std::get<1>(rows[k]) == std::get<1>(rows[k - 1]);
        if (same && (!repeat || row < *repeat)) repeat = row;
    }
    return repeat;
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

}  // namespace norvane::core::labels
