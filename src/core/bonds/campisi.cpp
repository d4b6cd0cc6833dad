#include "core/bonds/campisi.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace norvane::core::bonds {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline double nz(double x) noexcept {
    return std::isnan(x) ? 0.0 : x;
}
}  // namespace

std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> group) {
    std::vector<std::int64_t> out(group.size(), -1);
    std::unordered_map<std::int64_t, std::int64_t> last;
    for (std::size_t r = 0; r < group.size(); ++r) {
        auto [it, fresh] = last.try_emplace(group[r], static_cast<std::int64_t>(r));
        if (!fresh) {
            out[r] = it->second;
            it->second = static_cast<std::int64_t>(r);
        }
    }
    return out;
}

CampisiTerms campisi_terms(const CampisiDays& in) {
    const std::size_t rows = in.static_return.rows, cols = in.static_return.cols;
    const std::size_t n = rows > 1 ? (rows - 1) * cols : 0;
    CampisiTerms t;
    for (auto* v : {&t.income, &t.coupon, &t.premium_discount, &t.yield_curve, &t.shift, &t.twist, &t.spread})
        v->resize(n);
    for (std::size_t r = 1; r < rows; ++r) {
        const double s = in.curve_shift[r];
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t k = (r - 1) * cols + c;
            const double d = in.previous_duration(r, c), rate = in.rate_change(r, c);
            t.income[k] = nz(in.static_return(r, c));
            t.coupon[k] = nz(in.accrued_change(r, c) / in.previous_dirty(r, c));
            t.premium_discount[k] = t.income[k] - t.coupon[k];
            t.yield_curve[k] = -nz(d * rate);
            t.shift[k] = -nz(d * s);
            t.twist[k] = nz(t.yield_curve[k] - t.shift[k]);
            t.spread[k] = -nz(d * (in.delta_ytm(r, c) - rate));
        }
    }
    return t;
}

std::vector<double> mean_curve_shift(Panel<const double> curve) {
    std::vector<double> out(curve.rows, kNaN);
    for (std::size_t r = 1; r < curve.rows; ++r) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t c = 0; c < curve.cols; ++c) {
            const double change = curve(r, c) - curve(r - 1, c);
            if (std::isnan(change)) continue;
            sum += change;
            ++n;
        }
        if (n > 0) out[r] = sum / static_cast<double>(n);
    }
    return out;
}

}  // namespace norvane::core::bonds
