// What a caller's weights and returns look like beside the conventions an
// analysis takes: a fund's gross weight, returns' size, and which dating the
// weights' dates fit. Nothing here decides an answer: the checks only say
// what to warn of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/row_codes.hpp"

namespace norvane::core::holdings {

// Far beyond any fund's leverage: weights in percent put a whole fund near 100.
// A leverage ratio beyond it is one in percent too (120 for 1.2).
inline constexpr double kGrossWeightLimit = 10.0;

// A caller's values row by row, `cols` to a row, each row on the date of its
// code among `dates` dates (-1: on none), the codes read where they lie.
struct DatedRows {
    std::span<const double> values;
    std::size_t cols = 1;
    RowCodes codes;
    std::size_t dates = 0;
};

// The first value that is missing (NaN), none when every one is there.
std::optional<std::size_t> first_missing(std::span<const double> values);

// The first missing (NaN) and the first infinite value, each none where there
// is none: one sweep, the places looked for only when there are any.
struct NonFinite {
    std::optional<std::size_t> missing, infinite;
    bool any() const noexcept { return missing || infinite; }
    // The earlier of the two.
    std::optional<std::size_t> first() const noexcept {
        if (!missing || !infinite) return missing ? missing : infinite;
        return std::min(*missing, *infinite);
    }
};
NonFinite first_non_finite(std::span<const double> values);

// Each date's sum of absolute values, missing ones (NaN) left out, and
// whether any row stands on it.
struct GrossWeights {
    std::vector<double> by_date;
    std::vector<std::uint8_t> held;
};
GrossWeights gross_weights(const DatedRows& rows);

// The rows held at a weight other than 0 (an infinite one included, a missing
// one not) whose return is missing.
std::vector<std::size_t> unreturned_rows(std::span<const double> weights, std::span<const double> returns);

// Per date of `dates`, whether any row's code names it.
std::vector<std::uint8_t> held_dates(const RowCodes& codes, std::size_t dates);

// Returns' size: how many finite values are non-zero, how many of those exceed
// 1 in size, and the dates that hold one.
struct ReturnScale {
    std::size_t nonzero = 0, beyond = 0;
    std::vector<char> dates_beyond;
    // Most non-zero returns beyond 1: what percent given for fractions looks like.
    bool looks_percent() const noexcept { return 2 * beyond > nonzero; }
};
ReturnScale return_scale(const DatedRows& rows);

// ---- a fund's daily returns ----------------------------------------------------
//
// A fund's daily return is a few tenths of a percent in size on a typical day,
// above 10 % on none. What the mistakes of scale and kind look like beside it:
// percent given for fractions, net values (about 1) given for returns, and
// returns since the start of the period given for each day's own.

// The typical (median) size of a fund's non-zero daily returns beyond which
// they are percent: no fund moves 10 % on its median day, and percent of an
// ordinary fund's moves (0.3 to 1 for 0.3 % to 1 %) lie above it.
inline constexpr double kPercentMedianSize = 0.1;
// Fewer daily returns say nothing of a drift from one date to the next.
inline constexpr std::size_t kFewestForDrift = 10;

enum class ReturnForm { plausible, percent, net_value, cumulative };

struct ReturnShape {
    ReturnForm form = ReturnForm::plausible;
    // Decided by the holdings' own daily return rather than the values alone.
    bool by_holdings = false;
    // Of the finite values: the non-zero ones, those beyond 1 in size, and the
    // median size of the non-zero ones.
    std::size_t nonzero = 0, beyond = 0;
    double median_size = 0.0;
};

// The sum of weight x return of each date (codes into `dates` dates, -1 for
// none), missing products skipped; NaN for a date without any product.
std::vector<double> held_returns(const RowCodes& date_codes, std::span<const double> weights,
                                 std::span<const double> returns, std::size_t dates);

// What a fund's daily returns `given` (in date order, NaN for none) look like.
// `held` is empty, or the holdings' own daily return on each of those dates
// (NaN where they earn none). Where the holdings earn something on a fund's
// scale (a median size within kPercentMedianSize), the form
// whose rendering of their return lies clearly nearest the given values
// decides: the returns themselves, 100 times them, their compounding since the
// first date, or 1 plus either. Where they do not decide, the values alone do:
// all positive and within a factor 1.5 of each other around 1 or above (net
// values); a median size above kPercentMedianSize (percent); a drift (at least
// kFewestForDrift values, starting within three typical daily moves of 0,
// spreading over five of them, each value close to the one before: returns
// since the start).
ReturnShape daily_return_shape(std::span<const double> given, std::span<const double> held);

// Saturdays and Sundays, on which the exchanges never trade.
bool weekend(std::int64_t day) noexcept;

// Whether the days of dated daily returns (distinct, ascending) need the
// exchange's calendar to be judged: a weekend among them, or a weekday skipped
// between two of them (a holiday, or a trading day left out). The days of an
// ordinary period pass without asking it.
bool calendar_needed(std::span<const std::int64_t> given) noexcept;

// The exchange trading days that dated daily returns leave out between their
// first and last day, and the dates they hold that are no trading days: a
// weekend, or a weekday within the calendar's span that it lacks. `given` and
// `trading` (the exchange's trading days around the given ones, as far as the
// calendar reaches) distinct and ascending.
struct CalendarGaps {
    std::vector<std::int64_t> left_out, off_calendar;
};
CalendarGaps calendar_gaps(std::span<const std::int64_t> given, std::span<const std::int64_t> trading);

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
// on the last. False where either is empty, and for a period outside the
// holdings (below): no dating lines them up.
bool dated_otherwise(std::span<const std::int64_t> held, std::span<const std::int64_t> analysis,
                     Dating expected) noexcept;
// Whether weights held on `held` days (distinct, ascending) reach at most one
// of the `analysis` days (distinct, ascending, more than two of them): a
// period that lies outside the holdings, not one they are dated a close off.
bool outside_period(std::span<const std::int64_t> held, std::span<const std::int64_t> analysis) noexcept;

}  // namespace norvane::core::holdings
