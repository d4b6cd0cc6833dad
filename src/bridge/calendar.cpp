#include "bridge/calendar.hpp"

#include <algorithm>

#include "bridge/dates.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

// The days the client's calendar `calendar` lists over the span of `days`, sorted.
std::vector<std::int64_t> calendar_days(const char* calendar, const std::vector<std::int64_t>& days) {
    py::object first = datetime_index_from_days({days.front()})[py::int_(0)];
    py::object last = datetime_index_from_days({days.back()})[py::int_(0)];
    std::vector<std::int64_t> listed = day_numbers(client_fn(calendar)(first, last));
    std::sort(listed.begin(), listed.end());
    return listed;
}

}  // namespace

std::vector<std::int64_t> interbank_only_days(const std::vector<std::int64_t>& days) {
    if (days.empty()) return {};
    const std::vector<std::int64_t> bank = calendar_days("bond.get_trading_dates", days);
    const std::vector<std::int64_t> exchange = calendar_days("get_trading_dates", days);
    std::vector<std::int64_t> out;
    for (std::int64_t d : days)
        if (std::binary_search(bank.begin(), bank.end(), d) &&
            !std::binary_search(exchange.begin(), exchange.end(), d))
            out.push_back(d);
    return out;
}

std::vector<std::int64_t> exchange_trading_days(const std::vector<std::int64_t>& days) {
    if (days.empty()) return {};
    const std::vector<std::int64_t> exchange = calendar_days("get_trading_dates", days);
    std::vector<std::int64_t> out;
    for (std::int64_t d : days)
        if (std::binary_search(exchange.begin(), exchange.end(), d)) out.push_back(d);
    return out;
}

}  // namespace norvane::bridge
