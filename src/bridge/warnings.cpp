/*
 * Looks at a caller's weights, returns and leverage ratios for signs of a wrong scale or a wrong
 * dating, and logs a warning where they look wrong. An input is first turned into rows of numbers
 * standing on dates; the core holdings functions then judge those rows, and the code here words
 * the verdict with the entry, the argument and often a date. A count per thread lets only the
 * outermost check object warn, so an entry that calls another does not warn twice. Arguments read
 * through `read` are kept by object identity, so several checks of the same weights share one
 * reading.
 */
#include "bridge/warnings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/alignment.hpp"
#include "bridge/calendar.hpp"
#include "bridge/call_state.hpp"
#include "bridge/check_clock.hpp"
#include "bridge/dates.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/stamps.hpp"
#include "core/holdings/plausibility.hpp"
#include "core/time/days.hpp"

namespace norvane::bridge {

namespace {

namespace ch = core::holdings;

constexpr const char* kDatingSection = " (see the README, \"Which dating each analysis wants\")";
constexpr const char* kLeverageHint =
    "a leverage ratio looks given in percent; give it as a multiple of the net assets (1.2 for 120 %)";
constexpr const char* kLeverageBelowOneHint =
    "the ratio is the fund's holdings over its net assets, which no fund's fall short of (1.2 for 120 %; "
    "a fund without leverage gives None or 1)";
constexpr const char* kOwnReturnHint = "give each date's own return as a fraction (0.01 for 1 %)";

// How many InputChecks objects are open on this thread. An object made while the count is 0 is the
// outermost one; those made inside it stay silent.
thread_local int open_checks = 0;

// Six significant digits at most, without trailing zeros: 1.0 becomes "1" and 0.012345678 becomes
// "0.0123457".
std::string number_text(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// A caller's values row by row (a frame's rows hold several), each row standing
// on one of `dates`.
struct Dated {
    DoubleArray values;
    std::size_t cols = 1;
    std::optional<LevelCodes> level;  // a MultiIndex's codes of its dates, read where they lie ...
    std::vector<std::int64_t> order;  // ... or each row on its own index label
    py::object dates;
    std::vector<std::int64_t> stamps;  // of dates, empty when they are no dates

    // Per row, into dates; -1 for none.
    core::RowCodes codes() const { return level ? level->rows : core::RowCodes::of<std::int64_t>(order); }
    ch::DatedRows rows() const {
        return {view(values), cols, codes(), static_cast<std::size_t>(py::len(dates))};
    }
    // Of the dates flagged, the earliest (the first in label order without stamps).
    std::int64_t first(const std::vector<char>& flagged) const {
        // With stamps the order of the labels does not matter: dates 0 and 2 flagged, with stamps
        // 30 and 10, give 2. Without stamps the same flags give 0. With nothing flagged the result
        // is -1, which callers must test before using it as an index.
        std::int64_t best = -1;
        for (std::size_t c = 0; c < flagged.size(); ++c) {
            if (!flagged[c]) continue;
            if (best < 0 || (!stamps.empty() && stamps[c] < stamps[static_cast<std::size_t>(best)]))
                best = static_cast<std::int64_t>(c);
        }
        return best;
    }
    std::string date_text(std::int64_t code) const { return label_text(dates[py::int_(code)]); }
};

// An index with a time zone counts as no dates here: its stamps stay empty, and the checks that
// compare days pass over it.
bool naive_dates(py::handle dates) {
    return py::isinstance(dates, pd().attr("DatetimeIndex")) && dates.attr("tz").is_none();
}

// Read as the entries read them: nullable and object columns of numbers too.
std::optional<Dated> dated(py::handle value, const char* name) {
    py::module_ pandas = pd();
    const std::optional<bool> plain = number_dtypes(value);
    if (!plain) return std::nullopt;
    const bool is_frame = py::isinstance(value, pandas.attr("DataFrame"));
    py::object index = value.attr("index");
    Dated d;
    std::size_t rows = 0;
    if (py::isinstance(index, pandas.attr("MultiIndex"))) {
        if (!py::list(index.attr("names")).contains(py::str("date"))) return std::nullopt;
        const py::ssize_t level = level_position(index, "date");
        // The labels are those of the level, not of the rows: a label may have many rows or none
        // at all, which is why the dates that carry a row are worked out separately.
        d.dates = level_labels(index, level);
        rows = py::len(index);
        d.level = level_codes_in_place(index, level, rows, name);
    } else {
        d.dates = index;
        // On a plain index each row is its own date code, 0, 1, 2 and so on. A date that occurs
        // twice therefore has two codes, and its rows are not added together under one.
        d.order.resize(py::len(index));
        std::iota(d.order.begin(), d.order.end(), std::int64_t{0});
        rows = d.order.size();
    }
    d.cols = is_frame ? py::len(value.attr("columns")) : 1;
    d.values = numbers_of(value, name, *plain);
    // Later code finds a value by row and column, so the count must match exactly: 3 rows of 2
    // columns need 6 values.
    if (static_cast<std::size_t>(d.values.size()) != rows * d.cols) return std::nullopt;
    if (naive_dates(d.dates)) {
        const StampArray ns = ns_stamps(d.dates);
        d.stamps.assign(ns.data(), ns.data() + ns.size());
    }
    return d;
}

std::vector<std::int64_t> analysis_days(py::handle dates) {
    if (!naive_dates(dates)) return {};
    const StampArray ns = ns_stamps(dates);
    return ch::distinct_days({ns.data(), static_cast<std::size_t>(ns.size())});
}

// A few days as dates, the rest counted.
std::string days_text(const std::vector<std::int64_t>& days) {
    // Seven days show the first five, then "and 2 more".
    constexpr std::size_t kShown = 5;
    std::string out;
    for (std::size_t i = 0; i < days.size() && i < kShown; ++i) out += (i ? ", " : "") + day_text(days[i]);
    if (days.size() > kShown) out += " and " + std::to_string(days.size() - kShown) + " more";
    return out;
}

// A fund's daily returns in date order: each row's day and value.
struct DailyValues {
    std::vector<std::int64_t> days;
    std::vector<double> values;
};

// Only a Series on a plain index of dates without a time zone qualifies. Rows without a stamp are
// dropped, while NaN values stay in. The values are not empty-checked here, only the stamps of the
// index.
std::optional<DailyValues> daily_values(py::handle value, const char* name) {
    if (!py::isinstance(value, pd().attr("Series")) ||
        py::isinstance(value.attr("index"), pd().attr("MultiIndex")))
        return std::nullopt;
    const std::optional<Dated> d = dated(value, name);
    if (!d || d->stamps.empty()) return std::nullopt;
    std::vector<std::pair<std::int64_t, double>> rows;
    // With a MultiIndex ruled out above, each code is the row's own number, so no -1 can turn up
    // as an index into the stamps.
    d->codes().each([&](std::size_t r, std::int64_t code) {
        const std::int64_t stamp = d->stamps[static_cast<std::size_t>(code)];
        if (stamp != kNoStamp) rows.emplace_back(stamp, d->values.data()[r]);
    });
    // Only the stamps are compared: NaN values would break the ordering, and rows with the same
    // stamp keep the order the caller gave them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    DailyValues out;
    for (const auto& [stamp, x] : rows) {
        out.days.push_back(core::time::day_of_nanos(stamp));
        out.values.push_back(x);
    }
    return out;
}

// The holdings' own daily return on each of `days` (NaN where they earn none):
// the sum of weight x return of the rows of each day. `w`: the weights as read,
// none where they or the returns hold no numbers; `returns` gives the returns
// on their rows, asked only when there are weights.
std::vector<double> held_on(const std::vector<std::int64_t>& days, const Dated* w,
                            const std::function<std::span<const double>()>& returns) {
    const std::vector<double> none(days.size(), std::numeric_limits<double>::quiet_NaN());
    if (w == nullptr || w->cols != 1 || w->stamps.empty()) return none;
    const std::span<const double> r = returns();
    // The returns must lie on the weights' own rows, one for each weight; any other length means
    // the two cannot be paired, and the holdings are left out of the comparison.
    if (r.size() != static_cast<std::size_t>(w->values.size())) return none;
    const std::vector<double> by_date = ch::held_returns(w->codes(), view(w->values), r, w->stamps.size());
    std::vector<std::pair<std::int64_t, double>> by_day;
    // NaN must be gone before the sort below, because pairs that hold it have no consistent order.
    for (std::size_t c = 0; c < by_date.size(); ++c)
        if (w->stamps[c] != kNoStamp && !std::isnan(by_date[c]))
            by_day.emplace_back(core::time::day_of_nanos(w->stamps[c]), by_date[c]);
    std::sort(by_day.begin(), by_day.end());
    std::vector<double> out = none;
    for (std::size_t i = 0; i < days.size(); ++i) {
        // Minus infinity sorts before any other value of the same day, so the search lands on the
        // day's first entry, whatever its return.
        auto it = std::lower_bound(by_day.begin(), by_day.end(),
                                   std::pair{days[i], -std::numeric_limits<double>::infinity()});
        // Several stamps can fall on one day, and their returns are added: 0.01 and 0.02 give
        // 0.03. NaN in `out` means nothing was found yet, so the first return replaces it instead
        // of being added to it.
        for (; it != by_day.end() && it->first == days[i]; ++it)
            out[i] = std::isnan(out[i]) ? it->second : out[i] + it->second;
    }
    return out;
}

// The exchange's trading days from a little before the first of `days` to a
// little after the last, longer than any break of the exchanges: a date at
// either end lies within what the calendar knows. None to ask for where a
// day's midnight lies beyond the dates pandas holds.
std::optional<std::vector<std::int64_t>> trading_days(const std::vector<std::int64_t>& days) {
    constexpr std::int64_t kMargin = 20;
    // Reads both ends, so `days` must be ascending and not empty. Days numbered 100 to 130 ask the
    // calendar for 80 to 150.
    const std::int64_t first = days.front() - kMargin, last = days.back() + kMargin;
    if (!core::time::stamp_of_day(first) || !core::time::stamp_of_day(last)) return std::nullopt;
    return calendar_days("get_trading_dates", first, last);
}

std::string size_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void warn_data(const std::string& text) {
    const CheckClock clock;
    // One rule for the caller's line, shared with the package's Python helpers.
    module_attr("norvane.logger", "warn_data")(text);
}

void warn_logged(const std::string& text) {
    const CheckClock clock;
    module_attr("norvane.logger", "warn_logged")(text);
}

py::object warn_unknown_asset_types(py::handle index, const char* entry, const char* argument,
                                    py::handle consequence) {
    const CheckClock clock;
    // Where every label of the level is a member, no row holds another: the
    // logger's look at the rows' own labels is spared.
    const py::object idx = py::reinterpret_borrow<py::object>(index);
    const std::optional<py::ssize_t> level = find_level(idx, "asset_type");
    const py::object logger_check = module_attr("norvane.logger", "warn_unknown_asset_types");
    if (!level) {
        // A MultiIndex without this level has no asset types to check. A plain index goes to the
        // logger instead, as its own labels may be the types.
        if (py::isinstance(idx, pd().attr("MultiIndex"))) return py::list();
        return logger_check(index, entry, argument, consequence);
    }
    const py::set known(module_attr("norvane.const", "AssetType").attr("members")());
    // A level may keep labels that no row uses, so an unknown label here proves nothing by itself:
    // it only sends the index on to the logger. A label that is no text counts as unknown without
    // being looked up in the set.
    bool all_known = true;
    for (py::handle label : level_labels(idx, *level))
        all_known = all_known && PyUnicode_Check(label.ptr()) && known.contains(label);
    if (all_known) return py::list();
    return logger_check(index, entry, argument, consequence);
}

std::string label_text(py::handle label) {
    py::object shown = py::reinterpret_borrow<py::object>(label);
    // A stamp at midnight is shown as its date alone, such as 2024-01-02. One with a time of day
    // differs from its normalized self and is shown in full.
    if (py::hasattr(shown, "normalize") && equals(shown, shown.attr("normalize")()))
        shown = shown.attr("date")();
    return py::str(shown);
}

// An argument as the checks read it, kept for the next check of the same
// object: weights are checked for their scale, their dating and beside the
// fund's returns, and read once.
struct InputChecks::Read {
    // Holding a reference keeps the object alive. Were it freed, a new object could take its
    // address and be mistaken for it by the identity test in `read`.
    py::object value;
    std::optional<Dated> dated;
    std::vector<std::uint8_t> held;  // per date, whether a row stands on it; empty until known

    // The days that carry a row.
    std::vector<std::int64_t> held_days() {
        if (!dated || dated->stamps.empty()) return {};
        // The weights check may have filled this already; otherwise it is worked out here once and
        // kept for the next dating check.
        if (held.empty()) held = ch::held_dates(dated->codes(), dated->stamps.size());
        std::vector<std::int64_t> stamps;
        for (std::size_t c = 0; c < held.size(); ++c)
            if (held[c]) stamps.push_back(dated->stamps[c]);
        return ch::distinct_days(stamps);
    }
};

// Sets the thread's count and returns the old one, so that a caller can put the old one back
// later. With 0 set, the next InputChecks made on this thread is an outermost one.
int swap_open_checks(int open) noexcept {
    return std::exchange(open_checks, open);
}

// The count is tested in the initializer, before the body raises it; the other way round no object
// would ever be the outermost.
InputChecks::InputChecks(const char* entry) : entry_(entry), outermost_(open_checks == 0) {
    ++open_checks;
}

InputChecks::~InputChecks() {
    --open_checks;
}

// Matches by identity, not by equality, so an equal copy is read again. A value that cannot be
// read as dated numbers is kept too, and is not tried twice. Each entry has its own allocation, so
// a returned reference stays valid when `reads_` grows.
InputChecks::Read& InputChecks::read(py::handle value, const char* name) const {
    for (const std::unique_ptr<Read>& r : reads_)
        if (r->value.is(value)) return *r;
    auto r = std::make_unique<Read>();
    r->value = py::reinterpret_borrow<py::object>(value);
    r->dated = dated(value, name);
    reads_.push_back(std::move(r));
    return *reads_.back();
}

void InputChecks::weights(py::handle value, const char* name) const {
    const CheckClock clock;
    if (!outermost_) return;
    Read& read_weights = read(value, name);
    const std::optional<Dated>& d = read_weights.dated;
    if (!d) return;
    ch::GrossWeights sums = ch::gross_weights(d->rows());
    const std::vector<double>& gross = sums.by_date;
    // Handing over the dates that carry rows spares the dating check a second pass over the
    // weights. `gross` refers to the other member of `sums` and is not touched by the move.
    read_weights.held = std::move(sums.held);
    std::vector<char> flagged(gross.size());
    // Each date is judged by its own sum, but one warning covers them all, naming the earliest
    // date beyond the limit.
    for (std::size_t c = 0; c < gross.size(); ++c) flagged[c] = gross[c] > ch::kGrossWeightLimit;
    const std::int64_t first = d->first(flagged);
    if (first < 0) return;
    warn_logged(std::string(entry_) + ": argument '" + name +
                "' holds weights whose absolute values add up to " +
                number_text(gross[static_cast<std::size_t>(first)]) + " on " + d->date_text(first) +
                ", beyond any fund's leverage (a gross weight above " + number_text(ch::kGrossWeightLimit) +
                "): weights look " + kPercentHint);
}

void InputChecks::returns(py::handle value, const char* name) const {
    const CheckClock clock;
    if (!outermost_) return;
    const std::optional<Dated>& d = read(value, name).dated;
    if (!d) return;
    const ch::ReturnScale scale = ch::return_scale(d->rows());
    if (!scale.looks_percent()) return;
    // The verdict rests on counts over the whole input; the date is only an illustration, and the
    // message leaves it out when no date is flagged.
    const std::int64_t first = d->first(scale.dates_beyond);
    warn_logged(std::string(entry_) + ": argument '" + name + "': " + std::to_string(scale.beyond) +
                " of its " + std::to_string(scale.nonzero) + " non-zero returns exceed 1 in size" +
                (first < 0 ? std::string() : ", the first on " + d->date_text(first)) + ": returns look " +
                kPercentHint);
}

void InputChecks::raw_dating(py::handle weights, const char* name, py::handle analysis_dates) const {
    const CheckClock clock;
    if (outermost_) dating(weights, name, analysis_dates, true);
}

void InputChecks::shifted_dating(py::handle weights, const char* name, py::handle analysis_dates) const {
    const CheckClock clock;
    if (outermost_) dating(weights, name, analysis_dates, false);
}

// Raw weights hold the closes from the one before the first analysis date to
// the one before the last; shifted weights the analysis dates themselves.
void InputChecks::dating(py::handle weights, const char* name, py::handle analysis_dates,
                         bool raw_expected) const {
    Read& read_weights = read(weights, name);
    if (!read_weights.dated) return;
    // Take analysis dates 3, 4 and 5, with 2 as the close before them. Raw weights stand on 2, 3
    // and 4, shifted ones on 3, 4 and 5, so the two ends tell the datings apart.
    const std::vector<std::int64_t> held = read_weights.held_days(), analysis = analysis_days(analysis_dates);
    if (!ch::dated_otherwise(held, analysis, raw_expected ? ch::Dating::raw : ch::Dating::shifted)) return;
    const std::string first = day_text(analysis.front()), last = day_text(analysis.back());
    const std::string found = raw_expected ? "shifted weights: nothing before the first analysis date " +
                                                 first + ", and a weight on the last, " + last
                                           : "raw weights: a weight on " + day_text(held.front()) +
                                                 ", before the first analysis date " + first +
                                                 ", and none on the last, " + last;
    const char* wanted = raw_expected
                             ? " takes raw weights, each dated on the close it was held at, from the "
                               "close before the first analysis date to the one before the last"
                             : " takes shifted weights, each dated on the date whose return it earns "
                               "(the close before it, moved onto it)";
    warn_logged(std::string(entry_) + ": argument '" + name + "' looks dated as " + found + "; " + entry_ +
                wanted + kDatingSection);
}

void InputChecks::leverage(py::handle ratio, const char* name) const {
    const CheckClock clock;
    if (!outermost_ || ratio.is_none()) return;
    std::vector<double> values;
    const bool by_date = py::isinstance(ratio, pd().attr("Series"));
    if (by_date) {
        const std::optional<bool> plain = number_dtypes(ratio);
        if (!plain) return;
        const DoubleArray given = numbers_of(ratio, name, *plain);
        values.assign(given.data(), given.data() + given.size());
    } else {
        // Python's bool is a kind of int, so it is ruled out first; otherwise True would be read
        // as a ratio of 1.
        if (PyBool_Check(ratio.ptr()) || !(PyLong_Check(ratio.ptr()) || PyFloat_Check(ratio.ptr()))) return;
        values.push_back(ratio.cast<double>());
    }
    // The first ratio that fails `odd`, as "<value>[ on <date>]".
    const auto first = [&](auto odd) -> std::optional<std::string> {
        const auto it = std::find_if(values.begin(), values.end(), odd);
        if (it == values.end()) return std::nullopt;
        const auto at = static_cast<py::ssize_t>(it - values.begin());
        return number_text(*it) + (by_date ? " on " + label_text(ratio.attr("index")[py::int_(at)]) : "");
    };
    const std::string arg = std::string(entry_) + ": argument '" + name + "' holds a leverage ratio of ";
    // The two bounds are tested separately, so one Series can raise both warnings, each naming the
    // first ratio in row order. NaN fails both comparisons and is passed over.
    if (const auto beyond = first([](double x) { return x > ch::kGrossWeightLimit; }))
        warn_logged(arg + *beyond + ", beyond any fund's leverage (above " +
                    number_text(ch::kGrossWeightLimit) + "): " + kLeverageHint);
    // 0 is no leverage to the category decomposition, and refused where weights are divided by it.
    if (const auto below = first([](double x) { return x < 1.0 && x != 0.0; }))
        warn_logged(arg + *below + ", below 1: " + kLeverageBelowOneHint);
}

void InputChecks::fund_returns(py::handle value, const char* name, py::handle held_weights,
                               py::handle held_returns, bool dating) const {
    const CheckClock clock;
    // If either the weights or the returns are missing, or the returns hold no numbers, None
    // stands in for the weights. The fund's returns are then judged by themselves and the callback
    // below is never run.
    const bool held = !held_weights.is_none() && !held_returns.is_none() && holds_numbers(held_returns);
    // Declared outside the callback because the span it returns points into this vector, which
    // must last until the comparison is done.
    std::vector<double> on_rows;
    fund_returns_beside(
        value, name, held ? held_weights : py::none(),
        [&] {
            on_rows = values_on_rows(py::reinterpret_borrow<py::object>(held_returns),
                                     held_weights.attr("index"), "returns");
            return std::span<const double>(on_rows);
        },
        dating);
}

void InputChecks::fund_returns(py::handle value, const char* name, py::handle held_weights,
                               std::span<const double> held_returns, bool dating) const {
    const CheckClock clock;
    fund_returns_beside(
        value, name, held_weights, [&] { return held_returns; }, dating);
}

void InputChecks::fund_returns_beside(py::handle value, const char* name, py::handle held_weights,
                                      const std::function<std::span<const double>()>& held_returns,
                                      bool dating) const {
    if (!outermost_) return;
    const std::optional<DailyValues> d = daily_values(value, name);
    if (!d) return;
    const std::string arg = std::string(entry_) + ": argument '" + name + "'";
    // Points into the reading kept in `reads_`, so it stays valid for the whole call. It stays
    // null when there are no weights or they cannot be read.
    const Dated* w = nullptr;
    if (!held_weights.is_none())
        if (const std::optional<Dated>& read_weights = read(held_weights, "weights").dated)
            w = &*read_weights;
    const ch::ReturnShape shape = ch::daily_return_shape(d->values, held_on(d->days, w, held_returns));
    const auto first_beyond = [&] {
        // The rows are in date order, so the first match is the earliest. Infinities and NaN are
        // skipped, and a return of exactly 1 does not count.
        for (std::size_t i = 0; i < d->values.size(); ++i)
            if (std::isfinite(d->values[i]) && std::fabs(d->values[i]) > 1.0) return day_text(d->days[i]);
        return std::string();
    };
    // Written only for a warning that shows it.
    const auto span = [&] {
        return " (from " + number_text(d->values.front()) + " on " + day_text(d->days.front()) + " to " +
               number_text(d->values.back()) + " on " + day_text(d->days.back()) + ")";
    };
    switch (shape.form) {
        case ch::ReturnForm::percent:
            if (shape.by_holdings)
                warn_logged(arg + " is about 100 times the holdings' own daily return: returns look " +
                            kPercentHint);
            else if (2 * shape.beyond > shape.nonzero)
                warn_logged(arg + ": " + std::to_string(shape.beyond) + " of its " +
                            std::to_string(shape.nonzero) +
                            " non-zero returns exceed 1 in size, the first on " + first_beyond() +
                            ": returns look " + kPercentHint);
            else
                warn_logged(
                    arg + ": the median size of its non-zero returns is " + number_text(shape.median_size) +
                    ", beyond any fund's daily move (above " + number_text(ch::kPercentMedianSize) + ")" +
                    (shape.beyond
                         ? "; " + std::to_string(shape.beyond) + " exceed 1, the first on " + first_beyond()
                         : std::string()) +
                    ": returns look " + kPercentHint);
            break;
        case ch::ReturnForm::net_value:
            warn_logged(
                arg + " holds values near 1" +
                (shape.by_holdings ? std::string(", about 1 plus the holdings' own return") : std::string()) +
                span() + ": net values or growth factors (1 + return) look given for daily returns; " +
                kOwnReturnHint);
            break;
        case ch::ReturnForm::cumulative:
            warn_logged(
                arg +
                (shape.by_holdings
                     ? std::string(" follows the holdings' own return compounded since its first date")
                     : std::string(" drifts from each date to the next by about one day's move")) +
                span() + ": returns since the start of the period look given for daily returns; " +
                kOwnReturnHint);
            break;
        // No warning about the scale, but the calendar check below still runs, as it does after
        // the other forms.
        case ch::ReturnForm::plausible:
            break;
    }
    std::vector<std::int64_t> days = d->days;  // ascending already
    // Removing neighbours is enough because the days are sorted. `d` keeps its repeats, since its
    // days run in step with its values.
    days.erase(std::unique(days.begin(), days.end()), days.end());
    // The calendar is fetched only when the caller wants the dates checked and the days themselves
    // leave a question open.
    if (!dating || !ch::calendar_needed(days)) return;
    const std::optional<std::vector<std::int64_t>> trading = trading_days(days);
    if (!trading) return;
    const ch::CalendarGaps gaps = ch::calendar_gaps(days, *trading);
    // The two findings are independent, and both can be logged for one input: a trading day
    // skipped within the period, and a date on which the exchange was closed.
    if (!gaps.left_out.empty())
        warn_logged(arg + " leaves out " +
                    size_text(gaps.left_out.size(), "exchange trading day", "exchange trading days") +
                    " between its first date " + day_text(d->days.front()) + " and its last " +
                    day_text(d->days.back()) + ": " + days_text(gaps.left_out) +
                    "; its dates make the period, and a day left out drops that day's holding return");
    if (!gaps.off_calendar.empty())
        warn_logged(arg + " holds " + size_text(gaps.off_calendar.size(), "date that is", "dates that are") +
                    " no exchange trading day: " + days_text(gaps.off_calendar) +
                    " (a weekend or a holiday); the analysis dates are the exchange's trading days");
}

// The checks called here each test for the outermost object themselves. The weights are read in
// the first one, and the dating check finds that reading again because it gets the same object.
void InputChecks::portfolio(py::handle daily_weights, py::handle daily_returns,
                            py::handle leverage_ratio) const {
    const CheckClock clock;
    weights(daily_weights, "daily_weights");
    leverage(leverage_ratio, "leverage_ratio");
    // The analysis dates come from the index of the returns, so the dating of the weights is
    // checked only when these are a Series.
    if (py::isinstance(daily_returns, pd().attr("Series")))
        raw_dating(daily_weights, "daily_weights", daily_returns.attr("index"));
}

}  // namespace norvane::bridge
