// Which cells of a dates x ids panel the market data covers: a cell between
// two cells with data is covered (a suspended stock's move lands on the day it
// trades again), one before an id's first datum or after its last is not, and
// neither is any cell of an id without data. Such cells read 0.0 for want of
// data, and the caller is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"
#include "core/row_codes.hpp"

namespace norvane::core::holdings {

// Per column of a rows x cols mask (row-major, rows ascending by date, nonzero
// where the cell has data): its first and last row with data, -1 for none.
struct Coverage {
    std::vector<std::int64_t> first, last;

    bool covers(std::size_t row, std::size_t col) const noexcept {
        const auto r = static_cast<std::int64_t>(row);
        return first[col] >= 0 && r >= first[col] && r <= last[col];
    }
    // The latest row with data in any column, -1 for none.
    std::int64_t latest() const noexcept;
    // How many columns hold some data.
    std::size_t with_data() const noexcept;
};

Coverage coverage(std::span<const char> has_data, std::size_t rows, std::size_t cols);

// Per day of `days` (rows) and id (the price panel's columns), whether the
// prices span the day's return: a price on an earlier day to measure from and
// one on that day or later (a suspension's move lands on the day trading
// resumes). `price_days` are the day numbers of the price panel's rows,
// ascending. Row-major, days x ids.
std::vector<char> priced_span(std::span<const std::int64_t> price_days, Panel<const double> price,
                              std::span<const std::int64_t> days);

// What the rows of each day hold: no row, rows whose weights are all 0 (or
// missing), or a weight.
enum class Held : char { nothing, zeros, weight };

// What the rows of each code hold, per code of `labels` (-1 and codes outside
// them: no day): one pass over the rows, whatever their order.
std::vector<Held> held_by_code(const RowCodes& codes, std::span<const double> weight, std::size_t labels);

// What the rows hold over each window of days [from[i], to[i]] (day numbers,
// windows ascending): `day` the days that hold rows, ascending and distinct,
// and `held` what each holds.
std::vector<Held> held_in_windows(std::span<const std::int64_t> day, std::span<const Held> held,
                                  std::span<const std::int64_t> from, std::span<const std::int64_t> to);

// Of the windows, those without a row: `inner` between two windows with rows
// (a row missing inside the holdings), `ends` before the first window with
// rows or after the last (a period that runs past the holdings); and those
// holding only weights of 0. Where no window holds a row, every window is an
// end: the period lies wholly outside the holdings.
struct Unheld {
    std::vector<std::size_t> inner, ends, zeros;
};
Unheld unheld(std::span<const Held> held);

// Whether the empty ends of the windows (ascending) follow from weights dated
// a close off, as the dating checks tell: the first window empty and a row
// after the last window, or the last window empty and a row before the first.
// `day`: the days that hold rows, in any order.
bool ends_dated_off(std::span<const std::int64_t> day, std::span<const Held> held,
                    std::span<const std::int64_t> from, std::span<const std::int64_t> to) noexcept;

}  // namespace norvane::core::holdings
