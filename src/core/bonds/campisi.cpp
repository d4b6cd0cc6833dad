#include "core/bonds/campisi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/curves/linear.hpp"

namespace norvane::core::bonds {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline double nz(double x) noexcept {
    return std::isnan(x) ? 0.0 : x;
}

// The one formula of the seven terms of a bond-day, written at k.
inline void terms_at(CampisiTerms& t, std::size_t k, double static_return, double accrued_change,
                     double previous_dirty, double d, double delta_ytm, double rate, double s) noexcept {
    t.income[k] = nz(static_return);
    t.coupon[k] = nz(accrued_change / previous_dirty);
    t.premium_discount[k] = t.income[k] - t.coupon[k];
    t.yield_curve[k] = -nz(d * rate);
    t.shift[k] = -nz(d * s);
    t.twist[k] = nz(t.yield_curve[k] - t.shift[k]);
    t.spread[k] = -nz(d * (delta_ytm - rate));
}

CampisiTerms sized_terms(std::size_t n) {
    CampisiTerms t;
    for (auto* v : {&t.income, &t.coupon, &t.premium_discount, &t.yield_curve, &t.shift, &t.twist, &t.spread})
        v->resize(n);
    return t;
}
}  // namespace

std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> group, std::size_t n_groups) {
    std::vector<std::int64_t> out(group.size(), -1), last(n_groups, -1);
    for (std::size_t r = 0; r < group.size(); ++r) {
        const std::int64_t g = group[r];
        if (g < 0 || static_cast<std::size_t>(g) >= n_groups) continue;
        out[r] = last[static_cast<std::size_t>(g)];
        last[static_cast<std::size_t>(g)] = static_cast<std::int64_t>(r);
    }
    return out;
}

DayChanges day_changes(std::span<const std::int64_t> previous, std::span<const double> ytm,
                       std::span<const double> duration, std::span<const double> dirty,
                       std::span<const double> accrued) {
    const std::size_t n = previous.size();
    DayChanges out;
    for (auto* v : {&out.accrued_change, &out.delta_ytm, &out.previous_dirty, &out.previous_duration})
        v->assign(n, kNaN);
    for (std::size_t r = 0; r < n; ++r) {
        if (previous[r] < 0) continue;
        const auto p = static_cast<std::size_t>(previous[r]);
        double change = accrued[r] - accrued[p];
        if (change < 0) change = accrued[r];  // a coupon paid: the accrual restarts
        out.accrued_change[r] = change;
        out.delta_ytm[r] = ytm[r] - ytm[p];
        out.previous_dirty[r] = dirty[p];
        out.previous_duration[r] = duration[p];
    }
    return out;
}

DowngradeGaps downgrade_gaps(std::span<const std::int64_t> bond, std::size_t n_bonds,
                             std::span<const char> gap_row, std::span<const std::int32_t> rating) {
    DowngradeGaps out;
    std::vector<char> gap(n_bonds, 0);
    for (std::size_t r = 0; r < bond.size(); ++r)
        if (bond[r] >= 0 && gap_row[r]) gap[static_cast<std::size_t>(bond[r])] = 1, out.any_gap = true;
    out.kept.assign(n_bonds, 0);
    if (!out.any_gap) return out;
    for (std::size_t r = 0; r < bond.size(); ++r) {
        if (bond[r] < 0 || rating[r] < 0) continue;
        const auto b = static_cast<std::size_t>(bond[r]);
        if (gap[b]) out.kept[b] = 1, out.any_kept = true;
    }
    return out;
}

std::vector<char> fill_ratings_and_find_downgrades(std::span<const std::int64_t> bond,
                                                   std::span<const std::int64_t> date,
                                                   std::span<const std::int64_t> date_key,
                                                   std::span<const char> kept, std::span<std::int32_t> rating,
                                                   std::span<const double> score) {
    const std::size_t n_bonds = kept.size();
    // Each kept bond's rows along the dates: counting sort by bond, then by date.
    std::vector<std::size_t> start(n_bonds + 1, 0);
    for (std::size_t r = 0; r < bond.size(); ++r)
        if (bond[r] >= 0 && kept[static_cast<std::size_t>(bond[r])])
            ++start[static_cast<std::size_t>(bond[r]) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::size_t> rows(start.back()), at(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < bond.size(); ++r)
        if (bond[r] >= 0 && kept[static_cast<std::size_t>(bond[r])])
            rows[at[static_cast<std::size_t>(bond[r])]++] = r;

    std::vector<char> downgraded(n_bonds, 0);
    for (std::size_t b = 0; b < n_bonds; ++b) {
        const auto first_row = rows.begin() + static_cast<std::ptrdiff_t>(start[b]);
        const auto end_row = rows.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
        if (first_row == end_row) continue;
        const auto key = [&](std::size_t r) {
            return date[r] < 0 ? std::numeric_limits<std::int64_t>::min()
                               : date_key[static_cast<std::size_t>(date[r])];
        };
        const auto by_date = [&](std::size_t x, std::size_t y) { return key(x) < key(y); };
        if (!std::is_sorted(first_row, end_row, by_date)) std::stable_sort(first_row, end_row, by_date);
        std::int32_t last = -1;
        std::ptrdiff_t first_known = -1;
        for (auto it = first_row; it != end_row; ++it) {
            if (rating[*it] >= 0) {
                last = rating[*it];
                if (first_known < 0) first_known = it - first_row;
            } else if (last >= 0) {
                rating[*it] = last;
            }
        }
        for (auto it = first_row; it != first_row + first_known; ++it)
            rating[*it] = rating[*(first_row + first_known)];
        const double first = score[static_cast<std::size_t>(rating[*first_row])];
        for (auto it = first_row; it != end_row; ++it)
            if (score[static_cast<std::size_t>(rating[*it])] / first < 1.0) {
                downgraded[b] = 1;
                break;
            }
    }
    return downgraded;
}

std::vector<double> rates_at_maturity(Panel<const double> curve, std::span<const double> tenors,
                                      std::span<const std::int64_t> curve_row,
                                      std::span<const double> maturity) {
    std::vector<curves::LinearCurve> fitted(curve.rows);
    std::vector<char> built(curve.rows, 0);
    std::vector<double> y(curve.cols), out(maturity.size(), kNaN);
    for (std::size_t r = 0; r < maturity.size(); ++r) {
        const std::int64_t c = curve_row[r];
        if (c < 0) continue;
        const auto k = static_cast<std::size_t>(c);
        if (!built[k]) {
            for (std::size_t t = 0; t < curve.cols; ++t) y[t] = curve(k, t);
            fitted[k] = curves::LinearCurve(tenors, y);
            built[k] = 1;
        }
        out[r] = fitted[k](maturity[r]);
    }
    return out;
}

CampisiTerms campisi_terms(const CampisiDays& in) {
    const std::size_t rows = in.static_return.rows, cols = in.static_return.cols;
    CampisiTerms t = sized_terms(rows > 1 ? (rows - 1) * cols : 0);
    for (std::size_t r = 1; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            terms_at(t, (r - 1) * cols + c, in.static_return(r, c), in.accrued_change(r, c),
                     in.previous_dirty(r, c), in.previous_duration(r, c), in.delta_ytm(r, c),
                     in.rate_change(r, c), in.curve_shift[r]);
    return t;
}

namespace {

// One term column's terms on every term day, into `one` (a term day per cell).
void column_terms(const CampisiRows& in, std::size_t c, CampisiTerms& one) {
    const std::size_t days = in.row.rows;
    const std::int64_t b = in.bond[c];
    std::int32_t before = b < 0 || days < 2 ? -1 : in.row(1, static_cast<std::size_t>(b));
    for (std::size_t d = 2; d < days; ++d) {
        const std::int32_t r = b < 0 ? -1 : in.row(d, static_cast<std::size_t>(b));
        if (r < 0) {
            terms_at(one, d - 2, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, in.curve_shift[d]);
        } else {
            const auto i = static_cast<std::size_t>(r);
            const double rate = in.rate[i] - (before < 0 ? kNaN : in.rate[static_cast<std::size_t>(before)]);
            terms_at(one, d - 2, in.ytm[i] * in.year_fraction[d], in.accrued_change[i], in.previous_dirty[i],
                     in.previous_duration[i], in.delta_ytm[i], rate, in.curve_shift[d]);
        }
        before = r;
    }
}

}  // namespace

HeldTerms held_terms(const CampisiRows& in, const Holdings& held) {
    const std::size_t n = in.row.rows > 2 ? in.row.rows - 2 : 0, cols = in.bond.size();
    HeldTerms out;
    out.sums.assign(n * 7, 0.0);
    out.spread.resize(n * cols);
    // Bond by bond: a bond's rows are read in the order they lie (its days are
    // neighbours), its terms stay cached while they are added up, and the
    // spread cells it writes, one per day, stay cached until the next bonds
    // fill the rest of their lines.
    CampisiTerms one = sized_terms(n);
    Cells* parts[] = {&one.income, &one.coupon, &one.premium_discount, &one.yield_curve, &one.shift,
                      &one.twist,  &one.spread};
    std::vector<char> done(cols, 0);
    auto work_out = [&](std::size_t c) {
        column_terms(in, c, one);
        for (std::size_t e = 0; e < n; ++e) {
            if (held.into[e] < 0) continue;
            const auto to = static_cast<std::size_t>(held.into[e]);
            for (Cells* part : parts) (*part)[to] += (*part)[e];
        }
        for (std::size_t e = 0; e < n; ++e) out.spread[e * cols + c] = one.spread[e];
        done[c] = 1;
    };
    for (std::size_t j = 0; j < held.column.size(); ++j) {
        if (held.column[j] < 0) continue;
        work_out(static_cast<std::size_t>(held.column[j]));
        for (std::size_t e = 0; e < n; ++e) {
            if (held.into[e] >= 0 || held.weight_row[e] < 0) continue;
            const double w = held.weight(static_cast<std::size_t>(held.weight_row[e]), j);
            double* sum = out.sums.data() + e * 7;
            for (std::size_t k = 0; k < 7; ++k) {
                const double p = w * (*parts[k])[e];
                if (!std::isnan(p)) sum[k] += p;
            }
        }
    }
    for (std::size_t c = 0; c < cols; ++c)
        if (!done[c]) work_out(c);
    return out;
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
