// Data an analysis reads as 0.0 (or leaves out) for want of it: held ids,
// benchmark members and dates of the period without market data, told to the
// caller once per kind per call in the words of norvane.logger
// (missing_data_text), naming the entry the caller called and its argument.
//
// The place that fills a cell with 0.0 knows which cells lack data; often only
// its caller knows which cells are held (a getter serves every id over every
// date asked). So a getter reports its gap, and a caller that gathers gaps
// (DataGaps) keeps the held cells and warns, or reports them on to its own
// caller; a gap that no one gathers is warned of where it was found.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// What a missing datum belongs to, for the entry the caller called: the ids it
// holds, its benchmark's, the dates that make its period, or the returns or
// prices of its holdings that the caller gives.
enum class DataRole { holdings, benchmark, period, returns, prices };

inline constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();

// Opens norvane.logger's data scope for the entry `entry` and its arguments by
// role, unless an outer entry's is open, and closes it at the end of the call.
class NORVANE_BRIDGE_API DataScope {
  public:
    DataScope(const char* entry, const std::vector<std::pair<DataRole, const char*>>& arguments);
    ~DataScope();
    DataScope(const DataScope&) = delete;
    DataScope& operator=(const DataScope&) = delete;

  private:
    py::object token_;
};

// Cells (id, day) without data, with what the data says of each id. `what`
// names the data ("ChinaBond valuations"), `consequence` what the result takes
// instead ("their returns are 0.0 there"); `entry`, `argument` and `role` are
// the finder's names, used when no one gathers the gap.
struct NORVANE_BRIDGE_API DataGap {
    std::string what, consequence;
    const char* entry = "";
    const char* argument = "";
    DataRole role = DataRole::holdings;
    py::list ids;                           // every id asked
    std::vector<std::int64_t> first, last;  // per id: its first and last day with data, kNoDay for none
    std::vector<std::pair<std::size_t, std::int64_t>> cells;  // (id, day) without data
    std::int64_t latest = kNoDay;                             // the latest day any id has data on
    std::size_t with_data = 0;                                // the ids with some data
    // The day a warning names for a cell whose missing datum is of another day
    // than the cell's own: the close a return is measured from, before a listing.
    std::map<std::pair<std::size_t, std::int64_t>, std::int64_t> named;
    std::string cause;     // a key of norvane.logger.CAUSES for every id; empty: each id's own
    bool suffixed = true;  // the ids carry a market suffix (public funds' do not)

    // `ids_asked` as the gap's ids, none of them with data yet.
    void set_ids(py::list ids_asked);
    // Day `day` has data for id `id`: its span, the latest day and the count of
    // ids with data grow to take it in.
    void seen(std::size_t id, std::int64_t day);
    // Whether `day` lies within the days of id `id` with data.
    bool covers(std::size_t id, std::int64_t day) const noexcept {
        return first[id] != kNoDay && day >= first[id] && day <= last[id];
    }

    // The cells of a dates x ids panel (rows ascending) that no datum covers:
    // before an id's first datum, after its last, or of an id without any.
    static DataGap of_panel(std::string what, std::string consequence, const char* entry,
                            const char* argument, py::handle dates, py::handle ids,
                            std::span<const char> has_data);
    // Only the cells on days the client's calendar `calendar` ("get_trading_dates",
    // "bond.get_trading_dates") lists: on a day without trading nothing moves,
    // and 0.0 is the return. The calendar is asked only when there are cells.
    void on_trading_days(const char* calendar);
    // Only the cells on days of `days` (day numbers): those of the period.
    void on_days(const std::vector<std::int64_t>& days);
    // Only the cells `keep(id, day)` holds, under another finder's names.
    DataGap kept(const std::function<bool(std::size_t id, std::int64_t day)>& keep, const char* entry,
                 const char* argument, DataRole role) const;
    bool empty() const noexcept { return cells.empty(); }
};

// Every cell of `gaps` under another finder's names.
NORVANE_BRIDGE_API std::vector<DataGap> as_role(const std::vector<DataGap>& gaps, const char* entry,
                                                const char* argument, DataRole role);

// Hands `gap` to the innermost DataGaps of the thread, or warns of it.
NORVANE_BRIDGE_API void report(DataGap gap);
// The same for gaps told together (one request's parts: the components of a
// mixed benchmark, say).
NORVANE_BRIDGE_API void report(std::vector<DataGap> gaps);

// Takes what report() is given while it is open (from its making to close()
// or its end).
class NORVANE_BRIDGE_API DataGaps {
  public:
    DataGaps();
    ~DataGaps();
    DataGaps(const DataGaps&) = delete;
    DataGaps& operator=(const DataGaps&) = delete;

    // Stops taking, and hands over what was taken: its holder may report
    // them on to an outer one.
    std::vector<DataGap> close();

  private:
    friend void report(std::vector<DataGap> gaps);
    std::vector<DataGap> taken_;
    DataGaps* outer_;
    bool open_ = true;
};

// One warning per kind, under the names the gaps carry: the dates on which no
// id of the gaps of one role has data, past the latest datum of any (the
// client's data end there; for held ids, under the period's argument); the
// other cells by what is missing, with the likely cause of each id.
NORVANE_BRIDGE_API void warn_missing(const std::vector<DataGap>& gaps);

// The dates of the period `dates` on which the holdings `weights` (a Series
// on a 'date' level, dated on the dates they earn) hold no row (a close
// missing from the weights, or a period that begins before their first close
// or ends after their last), or only weights of 0: the portfolio earns 0.0
// there, told under `argument` of `entry`. Ends that weights dated a close off
// leave empty are the dating checks' (InputChecks), and holdings without any
// row hold nothing to tell. Raw weights, dated
// on their closes, are checked against the closes `dates` with `earned`, the
// dates each close earns (as long), shown. With `empty_told`, holdings
// without any row are told too, on every date. Inputs of another shape pass:
// the entry refuses them itself.
NORVANE_BRIDGE_API void warn_unweighted_dates(py::handle weights, py::handle dates, const char* entry,
                                              const char* argument, py::handle earned = py::none(),
                                              bool empty_told = false);

// The rows of the holdings `weights` (a Series on 'date' and 'order_book_id'
// levels) held at a weight other than 0 on a date of `dates` whose return
// `returns` (matched by label) does not give: they earn 0.0, told under `argument` of `entry`.
// Inputs of another shape pass: the entry refuses them itself.
NORVANE_BRIDGE_API void warn_unreturned(py::handle weights, py::handle returns, py::handle dates,
                                        const char* entry, const char* argument);
// The same with the returns already matched onto the rows of `weights` (one
// per row, NaN for none), of the rows whose 'asset_type' is `only` where it is
// given (no rows where the level lacks it).
NORVANE_BRIDGE_API void warn_unreturned(py::handle weights, std::span<const double> returns, py::handle dates,
                                        const char* entry, const char* argument,
                                        py::handle only = py::none());

// The exchange trading days of `dates` that the client's data `found` (dates
// it has `what` on) lack: past its last one, or between. Told under
// `argument` of `entry` in `role`, with what the result takes instead.
NORVANE_BRIDGE_API void warn_undated(py::handle found, py::handle dates, const char* what,
                                     const char* consequence, const char* entry, const char* argument,
                                     DataRole role);

// The days (day numbers) on which a series the caller gave under `argument`
// of `entry` holds a missing value (NaN) that the result reads as `consequence`.
NORVANE_BRIDGE_API void warn_missing_values(const std::vector<std::int64_t>& days, const char* what,
                                            const char* consequence, const char* entry, const char* argument,
                                            DataRole role);

}  // namespace norvane::bridge
