/*
 * Splits daily bond returns into seven additive terms and prepares the valuation data they need.
 * Day-over-day changes, filled ratings and treasury rates are worked out along each bond's rows;
 * one shared formula then turns them into terms, either over a full grid or column by column for a
 * portfolio. The portfolio path works in small blocks, replaces the terms of paid-out days, adds
 * folded days to later ones and only then weights and sums. Missing inputs travel as NaN and
 * become 0 in the terms, so a gap does not spread into a total.
 */
#include "core/bonds/campisi.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "core/curves/linear.hpp"

namespace norvane::core::bonds {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Clears NaN only; an infinity passes through.
inline double nz(double x) noexcept {
    return std::isnan(x) ? 0.0 : x;
}

// The one formula of the seven terms of a bond-day, written at k.
inline void terms_at(CampisiTerms& t, std::size_t k, double static_return, double accrued_change,
                     double previous_dirty, double d, double delta_ytm, double rate, double s) noexcept {
    // Products are cleaned after they are formed, so one missing factor zeroes its term. With d =
    // 5, delta_ytm = 0.001, rate = 0.0008 and s = 0.0005, yield_curve is -0.004, shift -0.0025,
    // twist -0.0015 and spread -0.001. Twist and premium_discount are remainders, which makes the
    // parts add up to their wholes. A missing rate zeroes spread as well, instead of giving it the
    // whole yield change.
    t.income[k] = nz(static_return);
    t.coupon[k] = nz(accrued_change / previous_dirty);
    t.premium_discount[k] = t.income[k] - t.coupon[k];
    t.yield_curve[k] = -nz(d * rate);
    t.shift[k] = -nz(d * s);
    t.twist[k] = nz(t.yield_curve[k] - t.shift[k]);
    t.spread[k] = -nz(d * (delta_ytm - rate));
}

inline void paid_out_at(CampisiTerms& t, std::size_t k, double income, double coupon) noexcept {
    const std::array<double, 7> v = paid_out_terms(income, coupon);
    // Values and columns are matched by position alone, so paid_out_terms and parts() must keep
    // the same order.
    const std::array<Cells*, 7> parts = t.parts();
    for (std::size_t j = 0; j < v.size(); ++j) (*parts[j])[k] = v[j];
}

// The cells are left unset by the allocator of Cells, so a caller must write each one before
// reading it.
CampisiTerms sized_terms(std::size_t n) {
    CampisiTerms t;
    for (Cells* v : t.parts()) v->resize(n);
    return t;
}
}  // namespace

std::array<double, 7> paid_out_terms(double income, double coupon) noexcept {
    return {nz(income), nz(coupon), nz(income) - nz(coupon), 0.0, 0.0, 0.0, 0.0};
}

DayChanges day_changes(std::span<const std::int64_t> bond, std::size_t n_bonds, std::span<const double> ytm,
                       std::span<const double> duration, std::span<const double> dirty,
                       std::span<const double> accrued) {
    const std::size_t n = bond.size();
    DayChanges out{Cells(n), Cells(n), Cells(n), Cells(n)};
    // Holds the latest row seen per bond, -1 before the first. "Previous" therefore means previous
    // in row order: a bond's rows must come in date order for the changes to run from day to day.
    std::vector<std::int64_t> last(n_bonds, -1);
    for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t g = bond[r];
        std::int64_t previous = -1;
        // A code outside 0 .. n_bonds-1 is treated like no bond, and its changes stay missing.
        if (g >= 0 && static_cast<std::size_t>(g) < n_bonds) {
            previous = last[static_cast<std::size_t>(g)];
            last[static_cast<std::size_t>(g)] = static_cast<std::int64_t>(r);
        }
        if (previous < 0) {
            out.accrued_change[r] = out.delta_ytm[r] = out.previous_dirty[r] = out.previous_duration[r] =
                kNaN;
            continue;
        }
        const auto p = static_cast<std::size_t>(previous);
        // From 1.80 to 0.05 the difference is -1.75, so the change becomes 0.05. A missing accrual
        // fails the comparison and stays NaN.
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
    // Gaps are marked in a full pass of their own, because a bond's rating may stand on an earlier
    // row than its gap.
    std::vector<char> gap(n_bonds, 0);
    for (std::size_t r = 0; r < bond.size(); ++r)
        if (bond[r] >= 0 && gap_row[r]) gap[static_cast<std::size_t>(bond[r])] = 1, out.any_gap = true;
    out.kept.assign(n_bonds, 0);
    // `kept` is sized before this return, so callers can index it by bond even when there are no
    // gaps.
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
    const auto is_kept = [&](std::size_t r) {
        return bond[r] >= 0 && kept[static_cast<std::size_t>(bond[r])];
    };
    // Each kept bond's rows: a bond's rows usually lie together and are read
    // where they lie; else they are gathered by a counting sort.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // `count` is shifted one place up, ready to become offsets. It does so only if rows must be
    // gathered; otherwise it keeps plain counts and is not read as offsets.
    std::vector<std::size_t> first(n_bonds, kNone), last(n_bonds, 0), count(n_bonds + 1, 0);
    for (std::size_t r = 0; r < bond.size(); ++r) {
        if (!is_kept(r)) continue;
        const auto b = static_cast<std::size_t>(bond[r]);
        if (first[b] == kNone) first[b] = r;
        last[b] = r;
        ++count[b + 1];
    }
    bool together = true;
    // Rows 4 to 6 with a count of 3 lie together; rows 4 to 8 with a count of 3 have foreign rows
    // between them. One scattered bond switches every bond to the gathered path.
    for (std::size_t b = 0; b < n_bonds && together; ++b)
        together = count[b + 1] == 0 || last[b] - first[b] + 1 == count[b + 1];
    std::vector<std::size_t> gathered;
    if (!together) {
        std::partial_sum(count.begin(), count.end(), count.begin());
        gathered.resize(count.back());
        std::vector<std::size_t> at(count.begin(), count.end() - 1);
        for (std::size_t r = 0; r < bond.size(); ++r)
            if (is_kept(r)) gathered[at[static_cast<std::size_t>(bond[r])]++] = r;
    }

    // A missing date gets the smallest key, so its row sorts ahead of the dated ones.
    const auto key = [&](std::size_t r) {
        return date[r] < 0 ? std::numeric_limits<std::int64_t>::min()
                           : date_key[static_cast<std::size_t>(date[r])];
    };
    const auto by_date = [&](std::size_t x, std::size_t y) { return key(x) < key(y); };
    std::vector<char> downgraded(n_bonds, 0);
    std::vector<char> lower(score.size());  // per rating: its score below the bond's first
    // One bond's rows along the dates, the i-th at row_at(i).
    const auto fill = [&](std::size_t b, std::size_t size, auto row_at) {
        std::int32_t latest = -1;
        std::size_t first_known = kNone;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t r = row_at(i);
            if (rating[r] >= 0) {
                latest = rating[r];
                if (first_known == kNone) first_known = i;
            } else if (latest >= 0) {
                rating[r] = latest;
            }
        }
        if (first_known == kNone) return;  // no rating to fill with
        // Only the rows ahead of the first known rating are still empty here. Once they are
        // filled, each rating of the bond is a valid index into `score` and `lower`.
        for (std::size_t i = 0; i < first_known; ++i) rating[row_at(i)] = rating[row_at(first_known)];
        const double reference = score[static_cast<std::size_t>(rating[row_at(0)])];
        // Compared once per rating code, not once per row. A score of 19 against 20 gives 0.95 and
        // counts as lower; a NaN ratio does not. The buffer is overwritten for each bond that gets
        // this far.
        for (std::size_t k = 0; k < score.size(); ++k) lower[k] = score[k] / reference < 1.0;
        for (std::size_t i = 0; i < size; ++i)
            if (lower[static_cast<std::size_t>(rating[row_at(i)])]) {
                downgraded[b] = 1;
                break;
            }
    };
    std::vector<std::size_t> rows;
    for (std::size_t b = 0; b < n_bonds; ++b) {
        rows.clear();
        if (together) {
            if (first[b] == kNone) continue;
            // Rows lying together and along the dates are read where they lie.
            bool sorted = true;
            // Equal dates count as sorted: only a row dated before its neighbour forces the copy
            // and the sort.
            for (std::size_t r = first[b] + 1; r <= last[b] && sorted; ++r) sorted = !by_date(r, r - 1);
            if (sorted) {
                fill(b, last[b] - first[b] + 1, [&, from = first[b]](std::size_t i) { return from + i; });
                continue;
            }
            for (std::size_t r = first[b]; r <= last[b]; ++r) rows.push_back(r);
        } else {
            rows.assign(gathered.begin() + static_cast<std::ptrdiff_t>(count[b]),
                        gathered.begin() + static_cast<std::ptrdiff_t>(count[b + 1]));
        }
        if (rows.empty()) continue;
        // The sort must be stable: rows of the same date keep the data's order, which decides the
        // rating carried forward and the one taken as reference.
        if (!std::is_sorted(rows.begin(), rows.end(), by_date))
            std::stable_sort(rows.begin(), rows.end(), by_date);
        fill(b, rows.size(), [&](std::size_t i) { return rows[i]; });
    }
    return downgraded;
}

std::vector<curves::LinearCurve> day_curves(Panel<const double> curve, std::span<const double> tenors,
                                            std::span<const std::int32_t> curve_row) {
    std::vector<curves::LinearCurve> out(curve_row.size());
    std::vector<double> y(curve.cols);
    for (std::size_t d = 0; d < curve_row.size(); ++d) {
        // A day without a curve row keeps its default-constructed curve, so positions in the
        // result still match the days.
        if (curve_row[d] < 0) continue;
        const auto k = static_cast<std::size_t>(curve_row[d]);
        for (std::size_t t = 0; t < curve.cols; ++t) y[t] = curve(k, t);
        out[d] = curves::LinearCurve(tenors, y);
    }
    return out;
}

std::vector<double> rates_at_maturity(std::span<const curves::LinearCurve> curve,
                                      std::span<const std::int64_t> day_of_row,
                                      std::span<const double> maturity) {
    std::vector<double> out(maturity.size(), kNaN);
    std::size_t segment = 0;  // rows of a bond lie together, their maturities close
    for (std::size_t r = 0; r < maturity.size(); ++r)
        if (day_of_row[r] >= 0) out[r] = curve[static_cast<std::size_t>(day_of_row[r])](maturity[r], segment);
    return out;
}

CampisiTerms campisi_terms(const CampisiDays& in) {
    const std::size_t rows = in.static_return.rows, cols = in.static_return.cols;
    // The guard keeps rows - 1 from wrapping around when the grid is empty.
    CampisiTerms t = sized_terms(rows > 1 ? (rows - 1) * cols : 0);
    // Row r writes term row r - 1, but the curve shift is still read at r, since it has an entry
    // for row 0 too.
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
    // Only a missing value of a flagged row becomes 0; a value that is present is kept. The empty
    // check comes first because `zero` may have no entries.
    const auto value = [&](std::span<const double> v, std::size_t i) {
        const double x = v[i];
        return !in.zero.empty() && in.zero[i] && std::isnan(x) ? 0.0 : x;
    };
    // Each row's rate once: the rate of the row before is the one of the day
    // before. A bond's maturity moves little from day to day: its segment of the
    // curves is looked for where it was.
    std::size_t segment = 0;
    const auto rate_on = [&](std::size_t d, std::int32_t r) {
        return r < 0 ? kNaN : in.curve[d](value(in.maturity, static_cast<std::size_t>(r)), segment);
    };
    // Seeds the comparison with day 1, so the first term day, day 2, has a rate to subtract.
    double before = b < 0 || days < 2 ? kNaN : rate_on(1, in.row(1, static_cast<std::size_t>(b)));
    for (std::size_t d = 2; d < days; ++d) {
        const std::int32_t r = b < 0 ? -1 : in.row(d, static_cast<std::size_t>(b));
        if (r < 0) {
            // The cells must be written even without a row, since the block still holds another
            // column's terms. NaN inputs turn them into zeros.
            terms_at(one, d - 2, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, in.curve_shift[d]);
            // Forgets the rate, so the next row has no rate change across the gap: its yield_curve
            // and spread are 0, and its twist offsets whatever its shift is.
            before = kNaN;
            continue;
        }
        const auto i = static_cast<std::size_t>(r);
        const double rate = rate_on(d, r);
        terms_at(one, d - 2, value(in.ytm, i) * in.year_fraction[d], value(in.accrued_change, i),
                 value(in.previous_dirty, i), value(in.previous_duration, i), value(in.delta_ytm, i),
                 rate - before, in.curve_shift[d]);
        before = rate;
    }
    // Runs after the loop so that the payments' terms replace the valuation ones. p.day counts
    // term days, two behind calendar days, hence the + 2 in the bound; for a repeated day the last
    // entry wins.
    for (const PaidOutTerm& p : in.paid_out)
        if (p.column == c && p.day + 2 < days) paid_out_at(one, p.day, p.income, p.coupon);
}

}  // namespace

HeldTerms held_terms(const CampisiRows& in, const Holdings& held) {
    const std::size_t n = in.row.rows > 2 ? in.row.rows - 2 : 0, cols = in.bond.size();
    HeldTerms out;
    out.sums.assign(n * 7, 0.0);
    out.spread.resize(n * cols);
    // Collected in ascending day order, which lets chains build up: with 0 into 1 and 1 into 2,
    // day 2 also receives day 0. Each target must be a later term day below n.
    std::vector<std::pair<std::size_t, std::size_t>> folds;  // (day, the later day it is added to)
    for (std::size_t e = 0; e < n; ++e)
        if (held.into[e] >= 0) folds.emplace_back(e, static_cast<std::size_t>(held.into[e]));
    // A few bonds at a time: each bond's rows are read in the order they lie
    // (its days are neighbours) and its terms stay cached while they are added
    // up; a day's weights and spread cells of the few bonds lie together.
    constexpr std::size_t kBlock = 8;
    std::vector<CampisiTerms> block(kBlock, sized_terms(n));
    std::array<std::array<double*, 7>, kBlock> parts;
    for (std::size_t b = 0; b < kBlock; ++b) {
        const std::array<Cells*, 7> one = block[b].parts();
        // Raw pointers into the block's cells, valid because the block's vectors are not resized
        // afterwards.
        for (std::size_t k = 0; k < one.size(); ++k) parts[b][k] = one[k]->data();
    }
    std::vector<char> done(cols, 0);
    std::array<std::size_t, kBlock> worked;  // term column per block place
    // Terms of up to kBlock columns into the block, their spread cells written out.
    auto work_out = [&](std::size_t size) {
        for (std::size_t b = 0; b < size; ++b) {
            // Folding follows column_terms, so paid-out terms are in place before they are added
            // on. A folded day keeps its own cells, and its spread is still written out.
            column_terms(in, worked[b], block[b]);
            for (const auto& [e, to] : folds)
                for (double* part : parts[b]) part[to] += part[e];
            done[worked[b]] = 1;
        }
        for (std::size_t e = 0; e < n; ++e)
            for (std::size_t b = 0; b < size; ++b) out.spread[e * cols + worked[b]] = block[b].spread[e];
    };
    std::array<std::size_t, kBlock> held_at;  // held bond per block place
    // Skipped bonds make block places differ from weight columns, so both are stored: columns 4,
    // -1, 2 give held_at 0, 2 and worked 4, 2. The inner loop advances j0.
    for (std::size_t j0 = 0; j0 < held.column.size();) {
        std::size_t size = 0;
        for (; j0 < held.column.size() && size < kBlock; ++j0)
            if (held.column[j0] >= 0) {
                held_at[size] = j0;
                worked[size++] = static_cast<std::size_t>(held.column[j0]);
            }
        work_out(size);
        for (std::size_t e = 0; e < n; ++e) {
            // A day folded into another is left at 0 here, as its terms are already in the later
            // day and would count twice.
            if (held.into[e] >= 0 || held.weight_row[e] < 0) continue;
            const auto wr = static_cast<std::size_t>(held.weight_row[e]);
            double* sum = out.sums.data() + e * 7;
            std::array<double, 7> s;  // kept in registers across the block's bonds
            std::copy_n(sum, 7, s.begin());
            // Bonds in their order; a missing product adds 0: the sum starts at +0 and never turns -0.
            for (std::size_t b = 0; b < size; ++b) {
                const double w = held.weight(wr, held_at[b]);
                for (std::size_t k = 0; k < 7; ++k) {
                    // The product is tested, not just the term: a missing weight, or a zero weight
                    // on an infinite coupon return, also adds 0.
                    const double p = w * parts[b][k][e];
                    s[k] += std::isnan(p) ? 0.0 : p;
                }
            }
            std::copy_n(s.begin(), 7, sum);
        }
    }
    // Columns the portfolio does not hold still need their spread cells, which are otherwise
    // unset. They get no weights, so the sums do not change.
    std::size_t size = 0;
    for (std::size_t c = 0; c < cols; ++c) {
        if (done[c]) continue;
        worked[size++] = c;
        // Passes the full size on and restarts the block at 0 in one step; the call after the loop
        // handles the remainder, which may be empty.
        if (size == kBlock) work_out(std::exchange(size, 0));
    }
    work_out(size);
    return out;
}

std::vector<double> mean_curve_shift(Panel<const double> curve) {
    std::vector<double> out(curve.rows, kNaN);
    for (std::size_t r = 1; r < curve.rows; ++r) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t c = 0; c < curve.cols; ++c) {
            // A tenor missing on either day gives NaN and drops out of both the sum and the count:
            // changes of 0.1, NaN and 0.3 average to 0.2.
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
