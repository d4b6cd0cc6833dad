// Dirty price of a bond's remaining payments at a yield, as the bond factor
// model quotes it.
#pragma once

#include <optional>
#include <span>

namespace norvane::core::bonds {

// `amounts` paid at `tenors` (years, one per amount) at yield `ytm`:
//  - a single payment is discounted with simple interest, a / (1 + y t);
//  - several payments without a frequency compound annually, a / (1 + y)^t;
//  - several payments at frequency f compound f times a year, a / (1 + y/f)^(t f).
// Terms are summed in the order given, each divided as written, so the price
// agrees to the bit with the same sum in Python. No payment prices at 0; a NaN
// yield or frequency gives NaN, and so does frequency 0 with several payments
// (no compounding is defined for it: callers decide what that means).
double ytm_price(std::span<const double> tenors, std::span<const double> amounts, double ytm,
                 std::optional<double> frequency) noexcept;

}  // namespace norvane::core::bonds
