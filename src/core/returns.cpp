/*
 * Turns price and rate series into returns, with NaN standing for a missing value. total_returns
 * does the main work in one pass down the dates, keeping one carried price per column, and
 * padded_changes reuses it for a single series; the other functions are independent scans that
 * share no state.
 */
#include "core/returns.hpp"

#include <cmath>
#include <limits>

namespace norvane::core::returns {

std::vector<double> total_returns(Panel<const double> price, Panel<const double> factor,
                                  Panel<const double> cash) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t rows = price.rows, cols = price.cols;
    const bool splits = !factor.empty(), dividends = !cash.empty();
    std::vector<double> out(rows * cols, kNaN);
    // last[c]: the column's latest price so far, carried over missing days.
    std::vector<double> last(cols, kNaN);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            const double p = price(r, c);
            // The base is read before today's price replaces it, and row 0 still stores its price
            // before being skipped. Prices 10, NaN, 12 give NaN, 0 and 0.2.
            const double base = last[c];
            // The price is stored as quoted, not restated: 100 then 50 with factor 2 returns 0,
            // and the next day is measured from 50.
            if (!std::isnan(p)) last[c] = p;
            if (r == 0) continue;
            double today = last[c];
            // A split restates today's price on yesterday's share basis; the
            // base is yesterday's price as quoted, already on that basis.
            if (splits && !std::isnan(p) && !std::isnan(factor(r, c))) today = p * factor(r, c);
            double ret = today / base - 1.0;
            if (dividends) {
                const double c_ps = cash(r, c);
                // A dividend on a day without a price still counts, on top of a price change of 0.
                if (!std::isnan(c_ps) && c_ps != 0.0) ret += c_ps / base;
            }
            out[r * cols + c] = ret;
        }
    }
    return out;
}

std::vector<std::size_t> nonpositive_prices(std::span<const double> prices) {
    // Counted in a sweep the compiler vectorises; placed only when there are any.
    std::size_t count = 0;
    // NaN compares false here, which keeps missing prices out.
    for (double p : prices) count += static_cast<std::size_t>(p <= 0.0);
    std::vector<std::size_t> out;
    out.reserve(count);
    for (std::size_t i = 0; count > 0 && i < prices.size(); ++i)
        if (prices[i] <= 0.0) out.push_back(i);
    return out;
}

std::vector<std::int64_t> first_price_rows(Panel<const double> price) {
    std::vector<std::int64_t> first(price.cols, -1);
    for (std::size_t c = 0; c < price.cols; ++c)
        for (std::size_t r = 0; r < price.rows && first[c] < 0; ++r)
            if (!std::isnan(price(r, c))) first[c] = static_cast<std::int64_t>(r);
    return first;
}

std::vector<double> padded_changes(std::span<const double> prices) {
    // Empty panels switch both adjustments off, so their cells are never read.
    return total_returns(Panel<const double>::row_major(prices, prices.size(), 1), {}, {});
}

std::vector<double> compounded_shares(std::span<const double> rates, double exponent) {
    std::vector<double> out(rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) out[i] = std::pow(1.0 + rates[i], exponent) - 1.0;
    return out;
}

}  // namespace norvane::core::returns
