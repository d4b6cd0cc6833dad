// A bond's holding return between two ChinaBond short valuations: the change
// of the dirty price plus the principal repaid and the coupon inferred from the
// fall of the accrued interest, over the previous dirty price. The valuations
// carry no coupons: a coupon paid between two rows is rebuilt from the accrued
// interest, the calendar days between them bridged with one day's accrual each.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvane::core::bonds {

// Valuation rows in the client's order: a bond's rows ascending by date, the
// rows of different bonds possibly interleaved. `bond` is a code per row, 0 ..
// n_bonds - 1 (a negative code marks a row without a bond, which takes no
// part); `stamp` is the valuation time, a datetime64[ns] value (never NaT).
// All spans have one length, but `clean_price` and `payment`, which may be
// empty.
//
// A row may stand for a bond's final payments instead of a valuation: its
// `payment` is their sum (NaN on a valuation row) and its residual principal
// what they leave outstanding; it has no price. Its return is the payments
// over the previous dirty price, less 1, and its clean price counts as 0.
struct ValuationRows {
    std::span<const std::int64_t> bond;
    std::span<const std::int64_t> stamp;
    std::span<const double> dirty_price_eod;
    std::span<const double> accrued_interest_intraday;
    std::span<const double> accrued_interest_eod;
    std::span<const double> residual_principal;
    std::span<const double> clean_price;
    std::span<const double> payment = {};

    std::size_t size() const noexcept { return bond.size(); }
    bool paid_out(std::size_t row) const noexcept { return !payment.empty() && !std::isnan(payment[row]); }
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

// ---- a bond that stops being valued ----------------------------------------------

// What a bond pays after its last valuation when that ends it: the payments
// summed, and the day of the last one.
struct FinalPayment {
    std::int64_t stamp;  // datetime64[ns] of the last payment
    double amount;       // coupon and principal together
    double principal;    // NaN where the cash flows do not tell it
};

// A bond's payments (stamps ascending; `principal` may be empty) that end it
// after its last valuation: those after `last_valued`, when the last of all
// falls after it and no later than `end`. None when the bond pays on after
// `end`, or paid everything by its last valuation.
std::optional<FinalPayment> final_payment(std::span<const std::int64_t> stamps,
                                          std::span<const double> amounts, std::span<const double> principal,
                                          std::int64_t last_valued, std::int64_t end);

// A bond's final payments, to stand as a row after its last kept row.
struct PaidOut {
    std::int64_t bond;
    std::size_t last_row;  // the bond's last valuation row: the base of the payments' return
    std::int64_t stamp;    // the day the payments' return is dated
    FinalPayment payment;
};

// Valuation rows with one row appended per entry of `paid` (in its order), owned.
struct WithPayments {
    std::vector<std::int64_t> bond, stamp;
    std::vector<double> dirty_price_eod, accrued_interest_intraday, accrued_interest_eod, residual_principal,
        clean_price, payment;

    ValuationRows rows() const;
};
WithPayments with_payments(const ValuationRows& rows, std::span<const PaidOut> paid);

}  // namespace norvane::core::bonds
