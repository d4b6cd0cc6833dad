// Market calendar rules that several modules apply.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// The days the client's calendar `calendar` ("get_trading_dates",
// "bond.get_trading_dates") lists from `first` to `last` (day numbers),
// ascending and each once. Asks it once.
NORVANE_BRIDGE_API std::vector<std::int64_t> calendar_days(const char* calendar, std::int64_t first,
                                                           std::int64_t last);

// Of the given days (ascending, distinct day numbers), those the interbank
// market traded and the exchanges did not: weekend make-up days. Asks each of
// the client's two calendars once, over the span of the given days.
NORVANE_BRIDGE_API std::vector<std::int64_t> interbank_only_days(const std::vector<std::int64_t>& days);

// Of the given days (ascending, distinct day numbers), those the exchanges
// traded. Asks the client's exchange calendar once, over their span.
NORVANE_BRIDGE_API std::vector<std::int64_t> exchange_trading_days(const std::vector<std::int64_t>& days);

}  // namespace norvane::bridge
