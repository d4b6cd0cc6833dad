// A bond's holding return between two ChinaBond short valuations: the change
// of the dirty price plus the principal repaid and the coupon inferred from the
// fall of the accrued interest, over the previous dirty price. The valuations
// carry no coupons: a coupon paid between two rows is rebuilt from the accrued
// interest, the calendar days between them bridged with one day's accrual each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// Valuation rows in the client's order: a bond's rows ascending by date, the
// rows of different bonds possibly interleaved. `bond` is a code per row, 0 ..
// n_bonds - 1 (a negative code marks a row without a bond, which takes no
// part); `stamp` is the valuation time, a datetime64[ns] value (never NaT).
// All spans have one length, but `clean_price`, which may be empty.
struct ValuationRows {
    std::span<const std::int64_t> bond;
    std::span<const std::int64_t> stamp;
    std::span<const double> dirty_price_eod;
    std::span<const double> accrued_interest_intraday;
    std::span<const double> accrued_interest_eod;
    std::span<const double> residual_principal;
    std::span<const double> clean_price;

    std::size_t size() const noexcept { return bond.size(); }
};

// What a return that is no number becomes.
enum class Unpriced {
    // A flat day: a NaN return, and a bond's first row, give 0 (an infinite
    // return, from a zero base, stands). The bond factor terms read it so.
    flat,
    // Missing: NaN on a bond's first row and wherever the return is not a
    // finite number. The market's bond returns read it so.
    missing,
};

// The returns of the rows `keep` (ascending row numbers, rows with a bond),
// each against the bond's previous kept row; out[k] belongs to row keep[k].
// `clean` (against the previous dirty price too) is filled only when the rows
// have clean prices, and `principal` (repaid since the previous row, NaN on a
// bond's first row) only when it is not empty.
void holding_returns(const ValuationRows& rows, std::span<const std::size_t> keep, std::int64_t n_bonds,
                     Unpriced rule, std::span<double> holding, std::span<double> clean = {},
                     std::span<double> principal = {});

// The same over every row, clean returns and principal repaid included.
struct HoldingReturns {
    std::vector<double> holding, clean, principal;
};
HoldingReturns holding_returns(const ValuationRows& rows, std::int64_t n_bonds, Unpriced rule);

}  // namespace norvane::core::bonds
