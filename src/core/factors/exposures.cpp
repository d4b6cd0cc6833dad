#include "core/factors/exposures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvane::core::factors {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One row of the joined table: its day and stock and where it came from.
struct Joined {
    std::int64_t day;
    std::int32_t stock;
    std::size_t holding = kNone;
    std::size_t loading = kNone;
};

std::vector<Joined> join(const HoldingRows& holdings, const LoadingRows& loadings) {
    std::vector<Joined> rows;
    rows.reserve(holdings.size() + loadings.size());
    for (std::size_t i = 0; i < holdings.size(); ++i)
        rows.push_back({holdings.day[i], holdings.stock[i], i, kNone});
    for (std::size_t i = 0; i < loadings.size(); ++i)
        rows.push_back({loadings.day[i], loadings.stock[i], kNone, i});
    std::stable_sort(rows.begin(), rows.end(), [](const Joined& a, const Joined& b) {
        return a.day != b.day ? a.day < b.day : a.stock < b.stock;
    });
    std::vector<Joined> out;
    out.reserve(rows.size());
    for (const Joined& r : rows) {
        if (!out.empty() && out.back().day == r.day && out.back().stock == r.stock) {
            if (r.holding != kNone) out.back().holding = r.holding;
            if (r.loading != kNone) out.back().loading = r.loading;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

void add_skipping_nan(double* into, double v) noexcept {
    if (!std::isnan(v)) *into += v;
}

}  // namespace

DailySums daily_sums(const HoldingRows& holdings, const LoadingRows& loadings, std::size_t n_stocks) {
    const std::size_t nf = loadings.values.cols;
    const std::vector<Joined> rows = join(holdings, loadings);

    DailySums out;
    out.factors = nf;
    for (const Joined& r : rows)
        if (out.days.empty() || out.days.back() != r.day) out.days.push_back(r.day);
    const std::size_t nd = out.days.size();
    out.exposure.assign(nd * nf, 0.0);
    out.normalized.assign(nd * nf, 0.0);
    out.loaded_return.assign(nd * nf, 0.0);

    // The day's weight sum counts every held stock, with loadings or without.
    std::vector<double> weight_sum(nd, 0.0);
    {
        std::size_t d = 0;
        for (const Joined& r : rows) {
            while (out.days[d] != r.day) ++d;
            if (r.holding != kNone) add_skipping_nan(&weight_sum[d], holdings.weight[r.holding]);
        }
    }

    std::vector<double> carried(n_stocks * nf, kNaN);
    std::size_t d = 0;
    for (const Joined& r : rows) {
        while (out.days[d] != r.day) ++d;
        double* last = &carried[static_cast<std::size_t>(r.stock) * nf];
        if (r.loading != kNone) {
            for (std::size_t f = 0; f < nf; ++f) {
                const double v = loadings.values(r.loading, f);
                if (!std::isnan(v)) last[f] = v;
            }
        }
        if (r.holding == kNone) continue;
        const double w = holdings.weight[r.holding];
        const double wn = w / weight_sum[d];
        double* exposure = &out.exposure[d * nf];
        double* normalized = &out.normalized[d * nf];
        for (std::size_t f = 0; f < nf; ++f) {
            add_skipping_nan(exposure + f, w * last[f]);
            add_skipping_nan(normalized + f, wn * last[f]);
        }
        if (r.loading == kNone) continue;
        const double earned = w * holdings.ret[r.holding];
        double* loaded = &out.loaded_return[d * nf];
        for (std::size_t f = 0; f < nf; ++f)
            add_skipping_nan(loaded + f, loadings.values(r.loading, f) * earned);
    }
    return out;
}

std::vector<double> carried_to(std::span<const std::int64_t> days, std::span<const double> values,
                               std::size_t factors, std::span<const std::int64_t> requested) {
    // Carry each column down the days once; a requested day then reads one row.
    std::vector<double> filled(values.begin(), values.end());
    for (std::size_t d = 1; d < days.size(); ++d)
        for (std::size_t f = 0; f < factors; ++f) {
            double& cell = filled[d * factors + f];
            if (std::isnan(cell)) cell = filled[(d - 1) * factors + f];
        }
    std::vector<double> out(requested.size() * factors, kNaN);
    for (std::size_t i = 0; i < requested.size(); ++i) {
        const auto at = std::upper_bound(days.begin(), days.end(), requested[i]);
        if (at == days.begin()) continue;
        const auto d = static_cast<std::size_t>(at - days.begin() - 1);
        std::copy_n(filled.begin() + static_cast<std::ptrdiff_t>(d * factors), factors,
                    out.begin() + static_cast<std::ptrdiff_t>(i * factors));
    }
    return out;
}

std::vector<double> factor_returns(const DailySums& sums, std::span<const std::int64_t> requested,
                                   std::span<const double> exposure, std::span<const std::size_t> columns) {
    const std::size_t nf = sums.factors;
    const std::size_t nc = columns.size();
    std::vector<double> out(requested.size() * nc, 0.0);
    for (std::size_t i = 0; i < requested.size(); ++i) {
        const auto at = std::lower_bound(sums.days.begin(), sums.days.end(), requested[i]);
        if (at == sums.days.end() || *at != requested[i]) continue;
        const auto d = static_cast<std::size_t>(at - sums.days.begin());
        for (std::size_t c = 0; c < nc; ++c) {
            const std::size_t f = columns[c];
            const double r = sums.loaded_return[d * nf + f] / exposure[i * nf + f];
            out[i * nc + c] = std::isnan(r) ? 0.0 : r;
        }
    }
    return out;
}

}  // namespace norvane::core::factors
