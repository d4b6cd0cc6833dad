#include "bridge/warnings.hpp"

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/stamps.hpp"
#include "core/holdings/plausibility.hpp"
#include "core/time/days.hpp"

namespace norvane::bridge {

namespace {

namespace ch = core::holdings;

constexpr const char* kDatingSection = " (see the README, \"Which dating each analysis wants\")";

thread_local int open_checks = 0;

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
    std::vector<std::int64_t> codes;  // per row, into dates; -1 for none
    py::object dates;
    std::vector<std::int64_t> stamps;  // of dates, empty when they are no dates

    ch::DatedRows rows() const {
        return {view(values), cols, codes, static_cast<std::size_t>(py::len(dates))};
    }
    // Of the dates flagged, the earliest (the first in label order without stamps).
    std::int64_t first(const std::vector<char>& flagged) const {
        std::int64_t best = -1;
        for (std::size_t c = 0; c < flagged.size(); ++c) {
            if (!flagged[c]) continue;
            if (best < 0 || (!stamps.empty() && stamps[c] < stamps[static_cast<std::size_t>(best)]))
                best = static_cast<std::int64_t>(c);
        }
        return best;
    }
    std::string date_text(std::int64_t code) const { return label_text(dates[py::int_(code)]); }
    // The days that carry a row.
    std::vector<std::int64_t> held_days() const {
        if (stamps.empty()) return {};
        std::vector<char> used(stamps.size(), 0);
        for (std::int64_t c : codes)
            if (c >= 0) used[static_cast<std::size_t>(c)] = 1;
        std::vector<std::int64_t> held;
        for (std::size_t c = 0; c < used.size(); ++c)
            if (used[c]) held.push_back(stamps[c]);
        return ch::distinct_days(held);
    }
};

bool naive_dates(py::handle dates) {
    return py::isinstance(dates, pd().attr("DatetimeIndex")) && dates.attr("tz").is_none();
}

std::optional<Dated> dated(py::handle value, const char* name) {
    py::module_ pandas = pd();
    const bool is_frame = py::isinstance(value, pandas.attr("DataFrame"));
    if (is_frame) {
        for (py::handle dtype : value.attr("dtypes").attr("tolist")())
            if (!plain_number_dtype(dtype)) return std::nullopt;
    } else if (!py::isinstance(value, pandas.attr("Series")) || !plain_number_dtype(value.attr("dtype"))) {
        return std::nullopt;
    }
    py::object index = value.attr("index");
    Dated d;
    if (py::isinstance(index, pandas.attr("MultiIndex"))) {
        if (!py::list(index.attr("names")).contains(py::str("date"))) return std::nullopt;
        const py::ssize_t level = level_position(index, "date");
        d.dates = level_labels(index, level);
        d.codes = level_codes(index, level, name);
    } else {
        d.dates = index;
        d.codes.resize(py::len(index));
        std::iota(d.codes.begin(), d.codes.end(), std::int64_t{0});
    }
    d.cols = is_frame ? py::len(value.attr("columns")) : 1;
    d.values = as_doubles(is_frame ? value.attr("to_numpy")() : py::reinterpret_borrow<py::object>(value));
    if (static_cast<std::size_t>(d.values.size()) != d.codes.size() * d.cols) return std::nullopt;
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

std::string day_text(std::int64_t day) {
    return label_text(pd().attr("Timestamp")(day * core::time::kNanosPerDay));
}

}  // namespace

void warn_data(const std::string& text) {
    // One rule for the caller's line, shared with the package's Python helpers.
    module_attr("norvane.logger", "warn_data")(text);
}

std::string label_text(py::handle label) {
    py::object shown = py::reinterpret_borrow<py::object>(label);
    if (py::hasattr(shown, "normalize") && equals(shown, shown.attr("normalize")()))
        shown = shown.attr("date")();
    return py::str(shown);
}

InputChecks::InputChecks(const char* entry) : entry_(entry), outermost_(open_checks == 0) {
    ++open_checks;
}

InputChecks::~InputChecks() {
    --open_checks;
}

void InputChecks::weights(py::handle value, const char* name) const {
    if (!outermost_) return;
    const std::optional<Dated> d = dated(value, name);
    if (!d) return;
    const std::vector<double> gross = ch::gross_weights(d->rows());
    std::vector<char> flagged(gross.size());
    for (std::size_t c = 0; c < gross.size(); ++c) flagged[c] = gross[c] > ch::kGrossWeightLimit;
    const std::int64_t first = d->first(flagged);
    if (first < 0) return;
    warn_data(std::string(entry_) + ": argument '" + name +
              "' holds weights whose absolute values add up to " +
              number_text(gross[static_cast<std::size_t>(first)]) + " on " + d->date_text(first) +
              ", beyond any fund's leverage (a gross weight above " + number_text(ch::kGrossWeightLimit) +
              "): weights look " + kPercentHint);
}

void InputChecks::returns(py::handle value, const char* name) const {
    if (!outermost_) return;
    const std::optional<Dated> d = dated(value, name);
    if (!d) return;
    const ch::ReturnScale scale = ch::return_scale(d->rows());
    if (!scale.looks_percent()) return;
    const std::int64_t first = d->first(scale.dates_beyond);
    warn_data(std::string(entry_) + ": argument '" + name + "': " + std::to_string(scale.beyond) +
              " of its " + std::to_string(scale.nonzero) + " non-zero returns exceed 1 in size" +
              (first < 0 ? std::string() : ", the first on " + d->date_text(first)) + ": returns look " +
              kPercentHint);
}

void InputChecks::raw_dating(py::handle weights, const char* name, py::handle analysis_dates) const {
    if (outermost_) dating(weights, name, analysis_dates, true);
}

void InputChecks::shifted_dating(py::handle weights, const char* name, py::handle analysis_dates) const {
    if (outermost_) dating(weights, name, analysis_dates, false);
}

// Raw weights hold the closes from the one before the first analysis date to
// the one before the last; shifted weights the analysis dates themselves.
void InputChecks::dating(py::handle weights, const char* name, py::handle analysis_dates,
                         bool raw_expected) const {
    const std::optional<Dated> d = dated(weights, name);
    if (!d) return;
    const std::vector<std::int64_t> held = d->held_days(), analysis = analysis_days(analysis_dates);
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
    warn_data(std::string(entry_) + ": argument '" + name + "' looks dated as " + found + "; " + entry_ +
              wanted + kDatingSection);
}

void InputChecks::portfolio(py::handle daily_weights, py::handle daily_returns) const {
    weights(daily_weights, "daily_weights");
    if (daily_returns.is_none()) return;
    returns(daily_returns, "daily_returns");
    if (py::isinstance(daily_returns, pd().attr("Series")))
        raw_dating(daily_weights, "daily_weights", daily_returns.attr("index"));
}

}  // namespace norvane::bridge
