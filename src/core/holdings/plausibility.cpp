#include "core/holdings/plausibility.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/time/days.hpp"

namespace norvane::core::holdings {

namespace {

// A double's size as the bits of its absolute value, compared by subtraction:
// below 2^63, x < y is the sign of x - y. A sweep written on them vectorises
// in the baseline instruction set, where one on doubles does not (comparisons
// that may trap) and one comparing 64-bit integers cannot (it has none).
struct Size {
    std::uint64_t bits;

    explicit Size(double x) noexcept {
        std::memcpy(&bits, &x, sizeof bits);
        bits &= ~(std::uint64_t{1} << 63);
    }
    static std::uint64_t below(std::uint64_t x, std::uint64_t y) noexcept { return (x - y) >> 63; }
    std::uint64_t nan() const noexcept { return below(kInfinity, bits); }
    std::uint64_t finite() const noexcept { return below(bits, kInfinity); }
    std::uint64_t nonzero() const noexcept { return below(0, bits); }
    std::uint64_t beyond_one() const noexcept { return below(kOne, bits); }

    static constexpr std::uint64_t kInfinity = 0x7ff0'0000'0000'0000, kOne = 0x3ff0'0000'0000'0000;
};

// Two doubles side by side in a vector register, and their bits.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::uint64_t __attribute__((vector_size(16)));

// The sum of the numbers among x[i] (x[i] * y[i] where `y` is given; their
// sizes with `size`), what is missing skipped, added in four lanes so that no
// addition waits for the one before: (lane 0 + lane 1) + (lane 2 + lane 3),
// the rows past the last four in lane 0. `there` is set where any is a number.
double sum_of(const double* x, const double* y, std::size_t n, bool size, std::uint64_t& there) noexcept {
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    // +0.0 in place of a NaN (adding it leaves any sum as it is), told by
    // subtraction (NaNs lie beyond the infinity), in a loop that vectorises.
    const auto term = [&](PairBits bits, PairBits& seen) {
        const PairBits missing = (Size::kInfinity - (bits & ~kSign)) >> 63;
        seen |= missing ^ 1;
        return (Pair)(bits & (missing - 1) & (size ? ~kSign : ~std::uint64_t{0}));
    };
    Pair low = {0.0, 0.0}, high = {0.0, 0.0};
    PairBits seen = {0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Pair a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + 2, sizeof b);
        if (y != nullptr) {
            Pair c, d;
            std::memcpy(&c, y + i, sizeof c);
            std::memcpy(&d, y + i + 2, sizeof d);
            a *= c;
            b *= d;
        }
        low += term((PairBits)a, seen);
        high += term((PairBits)b, seen);
    }
    for (; i < n; ++i) {
        const double v = y != nullptr ? x[i] * y[i] : x[i];
        const Pair one = {v, std::numeric_limits<double>::quiet_NaN()};  // the second lane skipped
        low[0] += term((PairBits)one, seen)[0];
    }
    there |= seen[0] | seen[1];
    return (low[0] + low[1]) + (high[0] + high[1]);
}

}  // namespace

GrossWeights gross_weights(const DatedRows& rows) {
    GrossWeights out{std::vector<double>(rows.dates, 0.0), std::vector<std::uint8_t>(rows.dates, 0)};
    // A run of rows on one date is summed in four registers, so that no
    // addition waits for the one before.
    rows.codes.each_run([&](std::int64_t code, std::size_t start, std::size_t end) {
        if (code < 0) return;
        std::uint64_t there = 0;
        out.by_date[static_cast<std::size_t>(code)] +=
            sum_of(rows.values.data() + start * rows.cols, nullptr, (end - start) * rows.cols, true, there);
        out.held[static_cast<std::size_t>(code)] = 1;
    });
    return out;
}

std::vector<std::uint8_t> held_dates(const RowCodes& codes, std::size_t dates) {
    std::vector<std::uint8_t> held(dates, 0);
    codes.each_run([&](std::int64_t code, std::size_t, std::size_t) {
        if (code >= 0) held[static_cast<std::size_t>(code)] = 1;
    });
    return held;
}

std::optional<std::size_t> first_missing(std::span<const double> values) {
    std::uint64_t any = 0;
    for (double x : values) any |= Size(x).nan();
    if (!any) return std::nullopt;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isnan(values[i])) return i;
    return std::nullopt;
}

std::vector<std::size_t> unreturned_rows(std::span<const double> weights, std::span<const double> returns) {
    std::vector<std::size_t> out;
    const std::size_t n = std::min(weights.size(), returns.size());
    // The returns a block at a time, swept for a missing one in a loop the
    // compiler vectorises; the weights are read only beside those.
    constexpr std::size_t kBlock = 64;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t end = std::min(start + kBlock, n);
        std::uint64_t any = 0;
        for (std::size_t i = start; i < end; ++i) any |= Size(returns[i]).nan();
        if (!any) continue;
        for (std::size_t i = start; i < end; ++i)
            if (std::isnan(returns[i]) && weights[i] != 0.0 && !std::isnan(weights[i])) out.push_back(i);
    }
    return out;
}

NonFinite first_non_finite(std::span<const double> values) {
    std::uint64_t any = 0;
    for (double x : values) any |= Size(x).finite() ^ 1;
    NonFinite out;
    if (!any) return out;
    for (std::size_t i = 0; i < values.size() && !(out.missing && out.infinite); ++i) {
        if (!out.missing && std::isnan(values[i])) out.missing = i;
        if (!out.infinite && std::isinf(values[i])) out.infinite = i;
    }
    return out;
}

ReturnScale return_scale(const DatedRows& rows) {
    ReturnScale out;
    out.dates_beyond.assign(rows.dates, 0);
    const double* v = rows.values.data();
    const std::size_t cells = rows.codes.size * rows.cols;
    // Counted in one sweep the compiler vectorises; the dates of the values
    // beyond 1 are looked for only when there are any.
    std::size_t nonzero = 0, beyond = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        const Size size(v[i]);
        const std::uint64_t counted = size.finite() & size.nonzero();
        nonzero += static_cast<std::size_t>(counted);
        beyond += static_cast<std::size_t>(counted & size.beyond_one());
    }
    out.nonzero = nonzero;
    out.beyond = beyond;
    if (out.beyond == 0) return out;
    rows.codes.each([&](std::size_t r, std::int64_t code) {
        for (std::size_t j = 0; j < rows.cols; ++j) {
            const double size = std::fabs(rows.values[r * rows.cols + j]);
            if (size > 1.0 && size < std::numeric_limits<double>::infinity() && code >= 0)
                out.dates_beyond[static_cast<std::size_t>(code)] = 1;
        }
    });
    return out;
}

std::vector<double> held_returns(const RowCodes& date_codes, std::span<const double> weights,
                                 std::span<const double> returns, std::size_t dates) {
    std::vector<double> out(dates, std::numeric_limits<double>::quiet_NaN());
    // A run of rows on one date is summed in four registers, so that no
    // addition waits for the one before; a missing product adds 0.0.
    date_codes.each_run([&](std::int64_t code, std::size_t start, std::size_t end) {
        if (code < 0) return;
        std::uint64_t any = 0;
        const double run = sum_of(weights.data() + start, returns.data() + start, end - start, false, any);
        if (!any) return;
        double& sum = out[static_cast<std::size_t>(code)];
        sum = (std::isnan(sum) ? 0.0 : sum) + run;
    });
    return out;
}

namespace {

double median_of(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

// Pearson's correlation of each value with the next one; 0 without spread.
double lag_one_correlation(std::span<const double> x) {
    const std::size_t n = x.size() - 1;
    double mean_a = 0.0, mean_b = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_a += x[i];
        mean_b += x[i + 1];
    }
    mean_a /= static_cast<double>(n);
    mean_b /= static_cast<double>(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = x[i] - mean_a, b = x[i + 1] - mean_b;
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Returns since the start: each value one day's move away from the one before,
// from about 0 to many days' moves.
bool drifts(std::span<const double> x) {
    if (x.size() < kFewestForDrift) return false;
    std::vector<double> moves(x.size() - 1);
    for (std::size_t i = 1; i < x.size(); ++i) moves[i - 1] = std::fabs(x[i] - x[i - 1]);
    const double move = median_of(moves);
    if (!(move > 0.0)) return false;
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    return std::fabs(x.front()) <= 3.0 * move && *high - *low >= 5.0 * move && lag_one_correlation(x) >= 0.9;
}

ReturnForm form_of_values(std::span<const double> x, const ReturnShape& scale) {
    if (x.empty()) return ReturnForm::plausible;
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    if (*low > 0.0 && *high <= 1.5 * *low && median_of({x.begin(), x.end()}) >= 0.5)
        return ReturnForm::net_value;
    if (scale.median_size > kPercentMedianSize) return ReturnForm::percent;
    if (drifts(x)) return ReturnForm::cumulative;
    return ReturnForm::plausible;
}

// The form whose rendering of the holdings' return lies clearly nearest the
// given values; empty when none does, or when the holdings earn nothing.
std::optional<ReturnForm> form_by_holdings(std::span<const double> given, std::span<const double> held) {
    enum { same, hundredfold, compounded, net, growth, kinds };
    std::array<std::vector<double>, kinds> misses;
    double growth_since_start = 1.0;
    bool earns = false;
    for (std::size_t i = 0; i < given.size() && i < held.size(); ++i) {
        if (!std::isfinite(held[i])) continue;
        growth_since_start *= 1.0 + held[i];
        if (!std::isfinite(given[i])) continue;
        earns = earns || held[i] != 0.0;
        const double g = given[i], h = held[i];
        misses[same].push_back(std::fabs(g - h));
        misses[hundredfold].push_back(std::fabs(g - 100.0 * h));
        misses[compounded].push_back(std::fabs(g - (growth_since_start - 1.0)));
        misses[net].push_back(std::fabs(g - growth_since_start));
        misses[growth].push_back(std::fabs(g - (1.0 + h)));
    }
    if (!earns || misses[same].size() < 3) return std::nullopt;
    // Holdings whose own return is no fund's (weights in percent, say) show no scale.
    std::vector<double> sizes;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (std::isfinite(held[i]) && held[i] != 0.0) sizes.push_back(std::fabs(held[i]));
    if (median_of(std::move(sizes)) > kPercentMedianSize) return std::nullopt;
    std::array<double, kinds> miss{};
    for (int k = 0; k < kinds; ++k)
        miss[static_cast<std::size_t>(k)] = median_of(misses[static_cast<std::size_t>(k)]);
    const auto best = static_cast<std::size_t>(std::min_element(miss.begin(), miss.end()) - miss.begin());
    if (best == same) {
        for (std::size_t k = 1; k < kinds; ++k)
            if (2.0 * miss[same] > miss[k]) return std::nullopt;
        return ReturnForm::plausible;
    }
    if (!(4.0 * miss[best] < miss[same])) return std::nullopt;
    if (best == hundredfold) return ReturnForm::percent;
    if (best == compounded) return ReturnForm::cumulative;
    return ReturnForm::net_value;
}

}  // namespace

ReturnShape daily_return_shape(std::span<const double> given, std::span<const double> held) {
    ReturnShape out;
    std::vector<double> finite, sizes;
    for (double x : given) {
        if (!std::isfinite(x)) continue;
        finite.push_back(x);
        if (x == 0.0) continue;
        sizes.push_back(std::fabs(x));
        if (std::fabs(x) > 1.0) ++out.beyond;
    }
    out.nonzero = sizes.size();
    out.median_size = sizes.empty() ? 0.0 : median_of(std::move(sizes));
    if (const std::optional<ReturnForm> form = form_by_holdings(given, held)) {
        out.form = *form;
        out.by_holdings = true;
        return out;
    }
    out.form = form_of_values(finite, out);
    return out;
}

bool weekend(std::int64_t day) noexcept {
    // Day 0, 1970-01-01, was a Thursday: Monday is 0 below.
    const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
    return weekday >= 5;
}

bool calendar_needed(std::span<const std::int64_t> given) noexcept {
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (weekend(given[i])) return true;
        if (i == 0) continue;
        for (std::int64_t d = given[i - 1] + 1; d < given[i]; ++d)
            if (!weekend(d)) return true;
    }
    return false;
}

CalendarGaps calendar_gaps(std::span<const std::int64_t> given, std::span<const std::int64_t> trading) {
    CalendarGaps out;
    if (given.empty()) return out;
    for (std::int64_t d : trading)
        if (d > given.front() && d < given.back() && !std::binary_search(given.begin(), given.end(), d))
            out.left_out.push_back(d);
    for (std::int64_t d : given) {
        const bool known = !trading.empty() && d >= trading.front() && d <= trading.back();
        if (weekend(d) || (known && !std::binary_search(trading.begin(), trading.end(), d)))
            out.off_calendar.push_back(d);
    }
    return out;
}

std::vector<std::int64_t> distinct_days(std::span<const std::int64_t> stamps) {
    std::vector<std::int64_t> days;
    days.reserve(stamps.size());
    for (std::int64_t s : stamps)
        if (s != std::numeric_limits<std::int64_t>::min()) days.push_back(time::day_of_nanos(s));
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

bool outside_period(std::span<const std::int64_t> held, std::span<const std::int64_t> analysis) noexcept {
    if (analysis.size() <= 2) return false;
    const auto from = std::lower_bound(held.begin(), held.end(), analysis.front());
    const auto to = std::upper_bound(held.begin(), held.end(), analysis.back());
    return to - from <= 1;
}

bool dated_otherwise(std::span<const std::int64_t> held, std::span<const std::int64_t> analysis,
                     Dating expected) noexcept {
    if (held.empty() || analysis.empty() || outside_period(held, analysis)) return false;
    const bool raw = expected == Dating::raw;
    const bool before_first = held.front() < analysis.front();
    const bool on_last = std::binary_search(held.begin(), held.end(), analysis.back());
    return before_first != raw && on_last == raw;
}

}  // namespace norvane::core::holdings
