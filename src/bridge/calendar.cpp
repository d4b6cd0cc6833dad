/*
 * Answers which days a market traded by asking the client's calendars and intersecting or
 * subtracting the answers. Both filters take their span from the first and last day given, so
 * unsorted input would ask for the wrong span. They search the answers by bisection, which relies
 * on calendar_days returning them sorted.
 */
#include "bridge/calendar.hpp"

#include <algorithm>

#include "bridge/dates.hpp"
#include "bridge/doors.hpp"
#include "bridge/modules.hpp"
#include "core/time/days.hpp"

namespace norvane::bridge {

std::vector<std::int64_t> calendar_days(const char* calendar, std::int64_t first, std::int64_t last) {
    // Only the days whose midnight a pandas stamp holds (1677-09-22 to 2262-04-11) can be asked.
    constexpr std::int64_t kFirstStamped = -106751, kLastStamped = 106750;
    first = std::max(first, kFirstStamped);
    last = std::min(last, kLastStamped);
    // A span lying wholly out of range is inverted by the clamping and ends here, without a client
    // call.
    if (first > last) return {};
    // Two Timestamps cost less than an index made to hold them.
    return ascending_days(ask(calendar, timestamp(py::int_(first * core::time::kNanosPerDay)),
                              timestamp(py::int_(last * core::time::kNanosPerDay))),
                          "trading dates");
}

std::vector<std::int64_t> interbank_only_days(const std::vector<std::int64_t>& days) {
    if (days.empty()) return {};
    const std::vector<std::int64_t> bank = calendar_days("bond.get_trading_dates", days.front(), days.back());
    const std::vector<std::int64_t> exchange = calendar_days("get_trading_dates", days.front(), days.back());
    std::vector<std::int64_t> out;
    // Given a Friday and a Saturday, with the Friday in both calendars and the Saturday in the
    // interbank one alone, only the Saturday is kept.
    for (std::int64_t d : days)
        if (std::binary_search(bank.begin(), bank.end(), d) &&
            !std::binary_search(exchange.begin(), exchange.end(), d))
            out.push_back(d);
    return out;
}

std::vector<std::int64_t> exchange_trading_days(const std::vector<std::int64_t>& days) {
    if (days.empty()) return {};
    const std::vector<std::int64_t> exchange = calendar_days("get_trading_dates", days.front(), days.back());
    std::vector<std::int64_t> out;
    for (std::int64_t d : days)
        if (std::binary_search(exchange.begin(), exchange.end(), d)) out.push_back(d);
    return out;
}

}  // namespace norvane::bridge
