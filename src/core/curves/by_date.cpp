/*
 * Looks up the points of one curve on one date among long rows in any order and builds its
 * interpolator. The constructor sorts row indices, not the rows, by date and curve, which lets
 * has_date and at search by bisection. start_date has to precede at: it sets the date and discards
 * the curves built for the last one.
 */
#include "core/curves/by_date.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace norvane::core::curves {

CurvesByDate::CurvesByDate(std::vector<std::int32_t> curve_of_row, std::vector<std::int32_t> date_of_row,
                           std::span<const double> tenor, std::span<const double> rate)
    : curve_(std::move(curve_of_row)), date_(std::move(date_of_row)), tenor_(tenor), rate_(rate) {
    order_.resize(curve_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(date_[a], curve_[a]) < std::pair(date_[b], curve_[b]);
    });
}

bool CurvesByDate::has_date(std::int32_t date) const noexcept {
    auto it = std::lower_bound(order_.begin(), order_.end(), date,
                               [&](std::size_t r, std::int32_t d) { return date_[r] < d; });
    return it != order_.end() && date_[*it] == date;
}

void CurvesByDate::start_date(std::int32_t date, std::size_t n_curves) {
    date_now_ = date;
    built_.assign(n_curves, std::nullopt);
}

const LinearCurve* CurvesByDate::at(std::int32_t curve, Missing& why) {
    why = Missing::none;
    if (curve < 0) {
        why = Missing::curve;
        return nullptr;
    }
    // Growing may move the curves already built, which would invalidate pointers returned earlier;
    // codes below start_date's n_curves avoid it.
    if (static_cast<std::size_t>(curve) >= built_.size()) built_.resize(static_cast<std::size_t>(curve) + 1);
    auto& slot = built_[static_cast<std::size_t>(curve)];
    if (slot) return &*slot;
    auto lo = std::lower_bound(order_.begin(), order_.end(), std::pair(date_now_, curve),
                               [&](std::size_t r, auto key) { return std::pair(date_[r], curve_[r]) < key; });
    std::vector<double> x, y;
    for (auto it = lo; it != order_.end() && date_[*it] == date_now_ && curve_[*it] == curve; ++it) {
        x.push_back(tenor_[*it]);
        y.push_back(rate_[*it]);
    }
    // No row reports curve, a single row reports points. The slot stays empty, so a later call
    // searches again.
    if (x.size() < 2) {
        why = x.empty() ? Missing::curve : Missing::points;
        return nullptr;
    }
    slot.emplace(x, y);
    return &*slot;
}

}  // namespace norvane::core::curves
