// What the caller can fix reaches the caller: a norvane.exceptions.DataWarning
// attributed to the caller's own line (the default filter shows it once per
// place, a filter of "error" raises it), beside the log line where there is
// one; and the checks of the caller's weights and returns that issue one when
// their scale or dating looks mistaken.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// What percent given for fractions looks like, and the fix; said by the
// warnings below and by the error of a daily return below -1.
inline constexpr const char* kPercentHint = "given in percent; give them as fractions (0.05 for 5 %)";

// Issues `text` as a DataWarning from the first frame outside the package (the
// package's own wrappers skipped). Raises when a filter turns it into an error.
NORVANE_BRIDGE_API void warn_data(const std::string& text);
// The same beside the package logger's warning of `text`: a thread's own
// record of what its analyses told is the logger's.
NORVANE_BRIDGE_API void warn_logged(const std::string& text);

// logger.warning(format, *args), then the same words as a DataWarning.
template <class... A>
void log_warning(const py::object& logger, const char* format, A&&... args) {
    const py::tuple values = py::make_tuple(std::forward<A>(args)...);
    logger.attr("warning")(format, *values);
    warn_data(py::str(format).attr("__mod__")(values).cast<std::string>());
}

// The values of the `asset_type` level of `index` that are no AssetType member,
// in level order, told once (norvane.logger's warn_unknown_asset_types): an
// analysis reads their rows as `consequence` says.
NORVANE_BRIDGE_API py::object warn_unknown_asset_types(py::handle index, const char* entry,
                                                       const char* argument, py::handle consequence);

// A date label as a message shows it: a midnight stamp as its date.
NORVANE_BRIDGE_API std::string label_text(py::handle label);

// The plausibility checks of one entry's inputs, each a DataWarning naming
// the entry and the argument. Only the outermost entry on the thread checks:
// an entry that hands its inputs on to another (Fundview to
// prepare_virtual_holding) warns once, under its own names. Inputs of another
// shape than the checks read (no dates, values that are no numbers) pass
// unchecked: the entry refuses them itself.
class NORVANE_BRIDGE_API InputChecks {
  public:
    explicit InputChecks(const char* entry);
    ~InputChecks();
    InputChecks(const InputChecks&) = delete;
    InputChecks& operator=(const InputChecks&) = delete;

    // Weights (a Series on a 'date' level or on dates, or a frame of dates by
    // classes): a date whose gross weight, the sum of absolute weights, is
    // above what any fund's leverage reaches.
    void weights(py::handle value, const char* name) const;
    // Returns of the same shapes: most non-zero values beyond 1 in size.
    void returns(py::handle value, const char* name) const;
    // Weights whose dates fit only the other convention against the analysis
    // dates (any dates, a Series' index, texts): raw weights expected, nothing
    // dated before the first analysis date and a weight on the last...
    void raw_dating(py::handle weights, const char* name, py::handle analysis_dates) const;
    // ... shifted weights expected, a weight before the first and none on the last.
    void shifted_dating(py::handle weights, const char* name, py::handle analysis_dates) const;
    // A leverage ratio (None, a number, or a Series of them) above what any
    // fund's leverage reaches: one in percent.
    void leverage(py::handle ratio, const char* name) const;
    // A fund's daily returns (a Series on dates): their scale and kind (percent,
    // net values, returns since the start) and, with `dating`, their dates: a
    // weekend, or a weekday skipped between two of them, asks the exchange's
    // calendar once, which tells a trading day left out and a date that is
    // none. `held_weights` and `held_returns`, when not None, are the holdings
    // (Series on one index with a 'date' level) whose own daily return shows
    // what scale and kind the returns must have.
    void fund_returns(py::handle value, const char* name, py::handle held_weights, py::handle held_returns,
                      bool dating) const;
    // The same with the holdings' returns already matched onto the rows of
    // `held_weights` (one per row, NaN for none).
    void fund_returns(py::handle value, const char* name, py::handle held_weights,
                      std::span<const double> held_returns, bool dating) const;
    // A portfolio's raw weights `daily_weights` against the dates of the daily
    // returns `daily_returns` (None: nothing to date them by) whose dates make
    // the period, and its `leverage_ratio`.
    void portfolio(py::handle daily_weights, py::handle daily_returns, py::handle leverage_ratio) const;

    // Whether no other entry's checks are open on this thread: an entry called
    // by another is handed what that one checked.
    bool outermost() const noexcept { return outermost_; }

  private:
    struct Read;
    Read& read(py::handle value, const char* name) const;
    void dating(py::handle weights, const char* name, py::handle analysis_dates, bool raw_expected) const;
    void fund_returns_beside(py::handle value, const char* name, py::handle held_weights,
                             const std::function<std::span<const double>()>& held_returns, bool dating) const;

    const char* entry_;
    bool outermost_;
    mutable std::vector<std::unique_ptr<Read>> reads_;  // the arguments read so far
};

}  // namespace norvane::bridge
