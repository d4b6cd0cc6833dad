// What bonds that stop being valued paid after their last valuation: a bond
// held to maturity, or redeemed early, ends in payments the valuations never
// show. They come from the client's expected cash flows (the payments as now
// expected, an exercised call or put included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bridge/api.hpp"
#include "core/bonds/holding_returns.hpp"

namespace norvane::bridge {

// For each of `ids`, with the stamp of its last valuation: the payments that
// end it no later than `end` (core::bonds::final_payment), or none. One call of
// the client's bond.get_expected_cash_flow for all of them; none for no ids.
NORVANE_BRIDGE_API std::vector<std::optional<core::bonds::FinalPayment>> final_payments(
    const py::list& ids, std::span<const std::int64_t> last_valued, std::int64_t end);

// The final payments of the bonds of `rows` whose last kept row lies before the
// last of `days` (ascending stamps), each dated on the first of `days` on or
// after its last payment. `ids` holds each bond code's id. The client is asked
// only when some bond stops before the last day.
NORVANE_BRIDGE_API std::vector<core::bonds::PaidOut> paid_out(const core::bonds::ValuationRows& rows,
                                                              std::span<const std::size_t> keep,
                                                              std::int64_t n_bonds, const py::object& ids,
                                                              std::span<const std::int64_t> days);

}  // namespace norvane::bridge
