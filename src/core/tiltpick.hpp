// Allocation and selection (Brinson-Hood-Beebower, interaction inside
// selection) of one class on one date, and the same over a dates x classes grid.
#pragma once

#include <cstddef>
#include <span>

namespace norvane::core::tiltpick {

// Linked allocation of a day: (wp - wb) x (rb x Lb).
inline double allocation_term(double wp, double wb, double rb, double lb) noexcept {
    return (wp - wb) * (rb * lb);
}

// Linked selection of a day: wp x (rp x Lp - rb x Lb).
inline double selection_term(double wp, double rp, double lp, double rb, double lb) noexcept {
    return wp * (rp * lp - rb * lb);
}

// A dates x classes grid of doubles in any memory layout (strides in elements),
// as numpy hands out a frame's values without copying them.
template <class T>
struct Grid {
    T* data;
    std::ptrdiff_t date_stride;
    std::ptrdiff_t class_stride;
    T& operator()(std::size_t d, std::size_t s) const noexcept {
        return data[static_cast<std::ptrdiff_t>(d) * date_stride +
                    static_cast<std::ptrdiff_t>(s) * class_stride];
    }
};

// The daily terms of n_classes classes over lp.size() dates; lp and lb hold one
// coefficient per date. `allocation` may be rb itself and `selection` rp
// itself: each cell is read before it is written.
void daily_terms(Grid<const double> wp, Grid<const double> wb, Grid<const double> rp, Grid<const double> rb,
                 std::span<const double> lp, std::span<const double> lb, std::size_t n_classes,
                 Grid<double> allocation, Grid<double> selection) noexcept;

}  // namespace norvane::core::tiltpick
