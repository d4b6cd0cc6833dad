#include "core/tiltpick.hpp"

#include <cassert>

namespace norvane::core::tiltpick {

void daily_terms(Grid<const double> wp, Grid<const double> wb, Grid<const double> rp, Grid<const double> rb,
                 std::span<const double> lp, std::span<const double> lb, std::size_t n_classes,
                 Grid<double> allocation, Grid<double> selection) noexcept {
    assert(lp.size() == lb.size());
    auto cell = [&](std::size_t d, std::size_t s) {
        const double a = allocation_term(wp(d, s), wb(d, s), rb(d, s), lb[d]);
        const double v = selection_term(wp(d, s), rp(d, s), lp[d], rb(d, s), lb[d]);
        allocation(d, s) = a;
        selection(d, s) = v;
    };
    // Walk the output in its own memory order.
    if (allocation.class_stride < allocation.date_stride) {
        for (std::size_t d = 0; d < lp.size(); ++d)
            for (std::size_t s = 0; s < n_classes; ++s) cell(d, s);
    } else {
        for (std::size_t s = 0; s < n_classes; ++s)
            for (std::size_t d = 0; d < lp.size(); ++d) cell(d, s);
    }
}

}  // namespace norvane::core::tiltpick
