// Allocation and selection (Brinson-Hood-Beebower, interaction inside
// selection) of one class on one date, and the same over a dates x classes panel.
#pragma once

#include <cstddef>
#include <span>

#include "core/panel.hpp"

namespace norvane::core::tiltpick {

// Linked allocation of a day: (wp - wb) x (rb x Lb).
inline double allocation_term(double wp, double wb, double rb, double lb) noexcept {
    return (wp - wb) * (rb * lb);
}

// Linked selection of a day: wp x (rp x Lp - rb x Lb).
inline double selection_term(double wp, double rp, double lp, double rb, double lb) noexcept {
    return wp * (rp * lp - rb * lb);
}

// The daily terms of n_classes classes over lp.size() dates; lp and lb hold one
// coefficient per date. `allocation` may be rb itself and `selection` rp
// itself: each cell is read before it is written.
// Panels are dates x classes in any memory layout, as numpy hands out a
// frame's values without copying them.
void daily_terms(Panel<const double> wp, Panel<const double> wb, Panel<const double> rp,
                 Panel<const double> rb, std::span<const double> lp, std::span<const double> lb,
                 std::size_t n_classes, Panel<double> allocation, Panel<double> selection) noexcept;

}  // namespace norvane::core::tiltpick
