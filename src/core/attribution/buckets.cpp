/*
 * Sums and averages over dates x holdings panels, where a NaN product adds nothing. One group of
 * functions multiplies panels row by row, either cell against cell or through index maps for
 * several terms at once, and rows of a row-major result can then be folded into one another. The
 * other group works by bucket: label codes are numbered into columns, in the form that the bucket
 * averages read as their bucket panel. The functions share no state, and apart from the folding,
 * which changes its cells in place, they return new vectors.
 */
#include "core/attribution/buckets.hpp"

#include <algorithm>
#include <cmath>

namespace norvane::core::attribution {

std::vector<double> weighted_sums(Panel<const double> a, Panel<const double> b) {
    std::vector<double> out(a.rows, 0.0);
    for (std::size_t r = 0; r < a.rows; ++r) {
        double sum = 0.0;
        for (std::size_t c = 0; c < a.cols; ++c) {
            const double p = a(r, c) * b(r, c);
            if (!std::isnan(p)) sum += p;
        }
        out[r] = sum;
    }
    return out;
}

std::vector<double> weighted_term_sums(Panel<const double> weight, std::span<const Panel<const double>> terms,
                                       std::span<const std::int64_t> weight_row,
                                       std::span<const std::int64_t> term_row,
                                       std::span<const std::int32_t> column) {
    const std::size_t n_terms = terms.size(), cols = weight.cols;
    std::vector<double> out(weight_row.size() * n_terms, 0.0);
    for (std::size_t u = 0; u < weight_row.size(); ++u) {
        // Without a weight row or a term row every product is missing: the sums stay 0.
        if (weight_row[u] < 0 || term_row[u] < 0) continue;
        const auto wr = static_cast<std::size_t>(weight_row[u]), tr = static_cast<std::size_t>(term_row[u]);
        double* sum = out.data() + u * n_terms;
        for (std::size_t c = 0; c < cols; ++c) {
            if (column[c] < 0) continue;
            const double w = weight(wr, c);
            const auto tc = static_cast<std::size_t>(column[c]);
            // The terms run innermost, so a holding's weight and term column are looked up once
            // for all of them; `sum` points at row u of the result, which with 3 terms starts at
            // cell 6 for u = 2.
            for (std::size_t k = 0; k < n_terms; ++k) {
                const double p = w * terms[k](tr, tc);
                if (!std::isnan(p)) sum[k] += p;
            }
        }
    }
    return out;
}

// Works in place in ascending row order, so chains depend on direction. With into = {1, 2, -1},
// row 1 already holds row 0 when it is added to row 2; with {-1, 0, 1}, row 1 goes into row 0
// before row 2 reaches it, and row 0 gets nothing of row 2.
void fold_rows(std::span<double> cells, std::size_t cols, std::span<const std::int64_t> into) {
    for (std::size_t r = 0; r < into.size(); ++r) {
        if (into[r] < 0) continue;
        const auto to = static_cast<std::size_t>(into[r]);
        for (std::size_t c = 0; c < cols; ++c) cells[to * cols + c] += cells[r * cols + c];
    }
}

BucketFrames bucket_averages(Panel<const double> weight, Panel<const double> duration,
                             Panel<const double> spread, Panel<const std::int32_t> bucket,
                             std::size_t n_buckets) {
    const std::size_t rows = weight.rows, cols = weight.cols;
    BucketFrames out;
    out.buckets = n_buckets;
    out.weight.assign(rows * n_buckets, 0.0);
    out.duration.assign(rows * n_buckets, 0.0);
    out.spread.assign(rows * n_buckets, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        double* w_sum = out.weight.data() + r * n_buckets;
        for (std::size_t c = 0; c < cols; ++c) {
            const std::int32_t b = bucket(r, c);
            if (b >= 0 && !std::isnan(weight(r, c))) w_sum[b] += weight(r, c);
        }
        double* d = out.duration.data() + r * n_buckets;
        double* s = out.spread.data() + r * n_buckets;
        // A second pass, because a share needs the bucket's complete weight sum. Weights 0.2 and
        // 0.6 with durations 2 and 4 have shares 0.25 and 0.75 and average 3.5; were the second
        // duration missing, the result would be 0.5, as shares are not rescaled for it.
        for (std::size_t c = 0; c < cols; ++c) {
            const std::int32_t b = bucket(r, c);
            if (b < 0 || w_sum[b] == 0.0) continue;
            const double share = weight(r, c) / w_sum[b];
            const double pd = share * duration(r, c), ps = share * spread(r, c);
            if (!std::isnan(pd)) d[b] += pd;
            if (!std::isnan(ps)) s[b] += ps;
        }
    }
    return out;
}

BucketColumns bucket_columns(Panel<const std::int32_t> codes, std::span<const std::int32_t> rank) {
    BucketColumns out;
    out.cell.assign(codes.rows * codes.cols, -1);
    // Per label code: -1 while unmet, -2 once met on the current date but not yet numbered, then
    // its final column. Codes index this vector directly, so `rank` needs an entry for each code
    // that occurs.
    std::vector<std::int32_t> column_of(rank.size(), -1);
    std::vector<std::int32_t> fresh;
    for (std::size_t r = 0; r < codes.rows; ++r) {
        fresh.clear();
        for (std::size_t c = 0; c < codes.cols; ++c) {
            const std::int32_t k = codes(r, c);
            if (k >= 0 && column_of[static_cast<std::size_t>(k)] == -1) {
                column_of[static_cast<std::size_t>(k)] = -2;  // met on this date
                fresh.push_back(k);
            }
        }
        // Sorting just the new labels keeps columns given on earlier dates fixed. With rank = {2,
        // 0, 1} and codes 0 and 2 on the first date, code 2 gets column 0 and code 0 column 1;
        // code 1, met later, gets column 2 despite its lowest rank.
        std::sort(fresh.begin(), fresh.end(), [&](std::int32_t a, std::int32_t b) {
            return rank[static_cast<std::size_t>(a)] < rank[static_cast<std::size_t>(b)];
        });
        for (std::int32_t k : fresh) {
            column_of[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(out.label.size());
            out.label.push_back(k);
        }
        for (std::size_t c = 0; c < codes.cols; ++c) {
            const std::int32_t k = codes(r, c);
            if (k >= 0) out.cell[r * codes.cols + c] = column_of[static_cast<std::size_t>(k)];
        }
    }
    return out;
}

}  // namespace norvane::core::attribution
