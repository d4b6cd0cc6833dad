// What a caller's weights and returns look like beside the conventions an
// analysis takes: a fund's gross weight, returns' size, and which dating the
// weights' dates fit. Nothing here decides an answer: the checks only say
// what to warn of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::holdings {

// Far beyond any fund's leverage: weights in percent put a whole fund near 100.
inline constexpr double kGrossWeightLimit = 10.0;

// A caller's values row by row, `cols` to a row, each row on the date of its
// code among `dates` dates (-1: on none).
struct DatedRows {
    std::span<const double> values;
    std::size_t cols = 1;
    std::span<const std::int64_t> codes;
    std::size_t dates = 0;
};

// Each date's sum of absolute values, missing ones (NaN) left out.
std::vector<double> gross_weights(const DatedRows& rows);

// Returns' size: how many finite values are non-zero, how many of those exceed
// 1 in size, and the dates that hold one.
struct ReturnScale {
    std::size_t nonzero = 0, beyond = 0;
    std::vector<char> dates_beyond;
    // Most non-zero returns beyond 1: what percent given for fractions looks like.
    bool looks_percent() const noexcept { return 2 * beyond > nonzero; }
};
ReturnScale return_scale(const DatedRows& rows);

// The distinct days of datetime64[ns] stamps, ascending; NaT's stamp (the
// smallest int64) left out.
std::vector<std::int64_t> distinct_days(std::span<const std::int64_t> stamps);

// Raw weights stand on the closes from the one before the first analysis date
// to the one before the last; shifted weights on the analysis dates.
enum class Dating { raw, shifted };
// Whether weights held on `held` days (distinct, ascending) can only line up
// with the `analysis` days (distinct, ascending) on the dating other than
// `expected`: raw expected but nothing before the first analysis day and a
// weight on the last; shifted expected but a weight before the first and none
// on the last. False where either is empty.
bool dated_otherwise(std::span<const std::int64_t> held, std::span<const std::int64_t> analysis,
                     Dating expected) noexcept;

}  // namespace norvane::core::holdings
