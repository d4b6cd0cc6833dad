#include "bridge/calendar.hpp"

#include <algorithm>

#include "bridge/dates.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

std::vector<std::int64_t> interbank_only_days(const std::vector<std::int64_t>& days) {
    if (days.empty()) return {};
    py::object first = datetime_index_from_days({days.front()})[py::int_(0)];
    py::object last = datetime_index_from_days({days.back()})[py::int_(0)];
    std::vector<std::int64_t> bank = day_numbers(client_fn("bond.get_trading_dates")(first, last));
    std::vector<std::int64_t> exchange = day_numbers(client_fn("get_trading_dates")(first, last));
    std::sort(bank.begin(), bank.end());
    std::sort(exchange.begin(), exchange.end());
    std::vector<std::int64_t> out;
    for (std::int64_t d : days)
        if (std::binary_search(bank.begin(), bank.end(), d) &&
            !std::binary_search(exchange.begin(), exchange.end(), d))
            out.push_back(d);
    return out;
}

}  // namespace norvane::bridge
