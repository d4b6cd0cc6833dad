/*
 * Finds the payments that end bonds whose valuations stop before the last requested day. paid_out
 * selects those bonds and passes their ids and last stamps to final_payments, which fetches the
 * expected flows in one request, groups the rows by bond, sorts them by date and lets
 * core::bonds::final_payment decide. paid_out then places each payment on one of its days. Entry i
 * of the ids, the last stamps and the results belongs to one bond, so none of these lists may be
 * filtered alone.
 */
#include "bridge/payments.hpp"

#include <algorithm>
#include <limits>

#include "bridge/doors.hpp"
#include "bridge/frames.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/stamps.hpp"
#include "core/bonds/valuations.hpp"

namespace norvane::bridge {

std::vector<std::optional<core::bonds::FinalPayment>> final_payments(
    const py::list& ids, std::span<const std::int64_t> last_valued, std::int64_t end) {
    // Sized up front, so that the early returns still give one empty entry per id.
    std::vector<std::optional<core::bonds::FinalPayment>> out(ids.size());
    if (ids.empty()) return out;
    py::object flows = ask("bond.get_expected_cash_flow", ids);
    if (flows.is_none() || truthy(flows.attr("empty"))) return out;

    Labels asked;
    for (py::handle id : ids) asked.code(id);
    py::object index = flows.attr("index");
    std::vector<std::int32_t> asked_of_label;
    for (py::handle label : level_labels(index, 0)) asked_of_label.push_back(asked.find(label));
    const std::vector<std::int64_t> code = level_codes(index, 0, "the expected cash flows");
    const std::vector<std::int64_t> stamp =
        stamps_of(index.attr("get_level_values")(1), NaT::no_stamp, "the expected cash flows");
    const DoubleArray amount = as_doubles(flows[py::str("total_payment")]);
    py::object principal_column = flows.attr("get")("principal");
    const std::optional<DoubleArray> principal =
        principal_column.is_none() ? std::nullopt : std::optional(as_doubles(principal_column));

    // Each asked bond's rows, by date.
    std::vector<std::vector<std::size_t>> rows_of(asked.size());
    // Rows without a label or a date are skipped. With asked_of_label {1, -1, 0}, a row of code 2
    // goes to rows_of[0], while one of code 1, a bond not asked for, is dropped.
    for (std::size_t r = 0; r < code.size(); ++r) {
        if (code[r] < 0 || stamp[r] == kNoStamp) continue;
        const std::int32_t a = asked_of_label[static_cast<std::size_t>(code[r])];
        if (a >= 0) rows_of[static_cast<std::size_t>(a)].push_back(r);
    }
    std::vector<std::int64_t> s;
    std::vector<double> x, p;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::vector<std::size_t>& rows = rows_of[static_cast<std::size_t>(asked.find(ids[i]))];
        // Stable, so that payments of one date keep the order in which the client gave them.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](std::size_t a, std::size_t b) { return stamp[a] < stamp[b]; });
        s.clear(), x.clear(), p.clear();
        for (std::size_t r : rows) {
            s.push_back(stamp[r]);
            x.push_back(amount.data()[r]);
            // Without a principal column p stays empty for every bond.
            if (principal) p.push_back(principal->data()[r]);
        }
        out[i] = core::bonds::final_payment(s, x, p, last_valued[i], end);
    }
    return out;
}

std::vector<core::bonds::PaidOut> paid_out(const core::bonds::ValuationRows& rows,
                                           std::span<const std::size_t> keep, std::int64_t n_bonds,
                                           const py::object& ids, std::span<const std::int64_t> days) {
    if (days.empty()) return {};
    const std::vector<std::size_t> last = core::bonds::last_kept_rows(rows, keep, n_bonds);
    std::vector<std::int64_t> bond, last_valued;
    py::list asked;
    for (std::size_t b = 0; b < last.size(); ++b) {
        // The largest size_t marks a bond without a kept row; it is tested first because it is no
        // index into rows.stamp.
        if (last[b] == std::numeric_limits<std::size_t>::max() || rows.stamp[last[b]] >= days.back())
            continue;
        bond.push_back(static_cast<std::int64_t>(b));
        last_valued.push_back(rows.stamp[last[b]]);
        asked.append(ids[py::int_(b)]);
    }
    const auto finals = final_payments(asked, last_valued, days.back());
    std::vector<core::bonds::PaidOut> out;
    for (std::size_t i = 0; i < finals.size(); ++i) {
        if (!finals[i]) continue;
        // With days 10, 20 and 30, a payment stamped 12 lands on 20 and one stamped 20 stays
        // there.
        const auto on = std::lower_bound(days.begin(), days.end(), finals[i]->stamp);
        if (on == days.end()) continue;
        out.push_back({bond[i], last[static_cast<std::size_t>(bond[i])], *on, *finals[i]});
    }
    return out;
}

}  // namespace norvane::bridge
