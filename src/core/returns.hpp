// Return arithmetic of price and rate series: total returns of a dates x ids
// price panel (splits and cash dividends), plain day-on-day changes, and the
// one-date share of an annual rate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace norvane::core::returns {

// Day-on-day change of each column after carrying the last price forward over
// missing cells; a split ratio (`factor`, NaN where none) restates the day's
// price to the share basis of the day before, and a cash dividend per share
// (`cash`, NaN or 0 where none) adds cash over the previous price. Either panel
// may be empty (no records). Row 0, and every cell before a column's first
// price, is NaN; a zero base gives what IEEE division gives. Returns the
// row-major panel of the price panel's shape.
std::vector<double> total_returns(Panel<const double> price, Panel<const double> factor,
                                  Panel<const double> cash);

// The places of the prices of 0 or below (no close is; a return measured from
// one is infinite), ascending; missing prices are none of them.
std::vector<std::size_t> nonpositive_prices(std::span<const double> prices);

// The row of each column's first price, -1 for a column without any.
std::vector<std::int64_t> first_price_rows(Panel<const double> price);

// The total returns of one price series without splits or dividends.
std::vector<double> padded_changes(std::span<const double> prices);

// (1 + r)^exponent - 1 for each rate r; a missing rate stays missing.
std::vector<double> compounded_shares(std::span<const double> rates, double exponent);

}  // namespace norvane::core::returns
