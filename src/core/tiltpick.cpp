/*
 * Fills the allocation and selection panels cell by cell from the header's two formulas, with one
 * pair of coefficients per date.
 */
#include "core/tiltpick.hpp"

#include <cassert>

namespace norvane::core::tiltpick {

void daily_terms(Panel<const double> wp, Panel<const double> wb, Panel<const double> rp,
                 Panel<const double> rb, std::span<const double> lp, std::span<const double> lb,
                 std::size_t n_classes, Panel<double> allocation, Panel<double> selection) noexcept {
    // The number of dates is read from lp, so lb must be as long.
    assert(lp.size() == lb.size());
    auto cell = [&](std::size_t d, std::size_t s) {
        // Both terms are computed before either is stored: selection still needs rb, which the
        // write to allocation may replace.
        const double a = allocation_term(wp(d, s), wb(d, s), rb(d, s), lb[d]);
        const double v = selection_term(wp(d, s), rp(d, s), lp[d], rb(d, s), lb[d]);
        allocation(d, s) = a;
        selection(d, s) = v;
    };
    // Walk the output in its own memory order.
    if (allocation.col_stride < allocation.row_stride) {
        for (std::size_t d = 0; d < lp.size(); ++d)
            for (std::size_t s = 0; s < n_classes; ++s) cell(d, s);
    } else {
        for (std::size_t s = 0; s < n_classes; ++s)
            for (std::size_t d = 0; d < lp.size(); ++d) cell(d, s);
    }
}

}  // namespace norvane::core::tiltpick
