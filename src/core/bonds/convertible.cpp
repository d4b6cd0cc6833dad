#include "core/bonds/convertible.hpp"

#include <cmath>
#include <limits>

namespace norvane::core::bonds {

std::vector<double> price_in_force(const ConversionHistory& history, std::int64_t day, std::size_t n_bonds) {
    std::vector<double> out(n_bonds, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < history.bond.size(); ++i) {
        const std::int64_t b = history.bond[i];
        const std::int64_t e = history.effective[i];
        if (b < 0 || static_cast<std::size_t>(b) >= n_bonds) continue;
        if (e == ConversionHistory::kNoStamp || e > day) continue;
        out[static_cast<std::size_t>(b)] = history.price[i];  // later rows win
    }
    return out;
}

ConvertibleTerms seasoned_terms(const ConvertibleDay& d) noexcept {
    const double carried = std::isnan(d.close) ? d.close_prev : d.close;
    const double change = d.stock * d.ratio - d.stock_prev * d.ratio_prev;
    const double previous_premium = d.close_prev - d.ratio_prev * d.stock_prev;
    const double current_premium = d.close - d.ratio * d.stock;
    // Without a close on T the day is not split at all: the conversion-value
    // term alone would claim the stock's move for a bond that did not trade.
    const double underlying = std::isnan(d.close) ? d.close : change / d.close_prev;
    return {carried / d.close_prev - 1.0, (current_premium - previous_premium) / d.close_prev, underlying};
}

double listing_day_return(double close, double par) noexcept {
    return (close - par) / par;
}

ConvertibleTerms listing_day_terms(const ConvertibleDay& d) noexcept {
    const double value = d.ratio * d.stock;
    return {listing_day_return(d.close, d.par), (d.close - value) / d.par, (value - d.par) / d.par};
}

}  // namespace norvane::core::bonds
