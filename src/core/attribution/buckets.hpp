// A portfolio's holdings summed by date and grouped into buckets (ratings,
// bond types): weight sums and weight-averaged values within each bucket.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::attribution {

// Per row, the sum over the columns of a x b; a product that is NaN (either
// factor missing, or 0 x inf) is skipped, and a row without any product is 0.
std::vector<double> weighted_sums(Panel<const double> a, Panel<const double> b);

// Per row u of the result and per term: the sum over the holdings c of
// weight(weight_row[u], c) x term(term_row[u], column[c]), as weighted_sums
// adds them; a row or column that is -1 gives missing factors. The terms are
// panels of one shape (dates x bonds); the result is rows x terms, row-major.
std::vector<double> weighted_term_sums(Panel<const double> weight, std::span<const Panel<const double>> terms,
                                       std::span<const std::int64_t> weight_row,
                                       std::span<const std::int64_t> term_row,
                                       std::span<const std::int32_t> column);

// Adds every row r with into[r] >= 0 to row into[r], column by column (rows x
// cols, row-major); the folded rows are left as they were.
void fold_rows(std::span<double> cells, std::size_t cols, std::span<const std::int64_t> into);

// Dates x buckets, row-major.
struct BucketFrames {
    std::size_t buckets = 0;
    std::vector<double> weight, duration, spread;
};

// For each date and bucket: the sum of the weights (missing skipped), and the
// bucket's duration and spread averaged with the weights renormalised within
// the bucket (w / bucket sum; missing products skipped). A bucket without
// products, or whose weights sum to 0, has duration and spread 0. `bucket`
// holds each holding's bucket code (0 .. n_buckets-1) per date, -1 for none.
BucketFrames bucket_averages(Panel<const double> weight, Panel<const double> duration,
                             Panel<const double> spread, Panel<const std::int32_t> bucket,
                             std::size_t n_buckets);

// The columns of bucket frames whose holdings carry coded labels (dates x
// holdings, -1 for none): labels in the order first met along the dates, those
// first met on one date in the order of `rank` (a label code's place among the
// labels sorted).
struct BucketColumns {
    std::vector<std::int32_t> cell;   // dates x holdings: the holding's column, -1 for none
    std::vector<std::int32_t> label;  // per column, its label code
};
BucketColumns bucket_columns(Panel<const std::int32_t> codes, std::span<const std::int32_t> rank);

}  // namespace norvane::core::attribution
