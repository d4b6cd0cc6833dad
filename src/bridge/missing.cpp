#include "bridge/missing.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "bridge/alignment.hpp"
#include "bridge/calendar.hpp"
#include "bridge/call_state.hpp"
#include "bridge/check_clock.hpp"
#include "bridge/dates.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "core/holdings/coverage.hpp"
#include "core/holdings/plausibility.hpp"

namespace norvane::bridge {

namespace {

constexpr const char* kLogger = "norvane.logger";

thread_local DataGaps* innermost = nullptr;

const char* role_name(DataRole role) {
    switch (role) {
        case DataRole::holdings:
            return "holdings";
        case DataRole::benchmark:
            return "benchmark";
        case DataRole::period:
            return "period";
        case DataRole::returns:
            return "returns";
        case DataRole::prices:
            return "prices";
    }
    return "holdings";
}

py::list shown_days(const std::set<std::int64_t>& days) {
    py::list out;
    for (std::int64_t d : days) out.append(day_text(d));
    return out;
}

// The likely cause of an id's cells: no data at all (without a market suffix,
// or unknown), or cells past its last datum or before its first.
std::pair<std::string, std::int64_t> cause_of(const DataGap& gap, std::size_t id,
                                              const std::set<std::int64_t>& days) {
    if (!gap.cause.empty()) return {gap.cause, kNoDay};
    if (gap.first[id] == kNoDay) {
        const std::string text = py::str(gap.ids[id]);
        return {gap.suffixed && text.find('.') == std::string::npos ? "no_suffix" : "unknown", kNoDay};
    }
    if (*days.rbegin() > gap.last[id]) return {"ended", gap.last[id]};
    return {"not_started", gap.first[id]};
}

struct Warning {
    const DataGap* source = nullptr;  // the names and the consequence
    DataRole role = DataRole::holdings;
    std::string what, consequence;
    std::vector<std::size_t> order;                           // ids, as first met
    std::map<std::string, std::size_t> at;                    // id text -> place in order
    std::vector<py::object> ids;                              // by place
    std::vector<std::set<std::int64_t>> days;                 // by place
    std::vector<std::pair<std::string, std::int64_t>> cause;  // by place
    std::set<std::int64_t> all_days;

    void add(const DataGap& gap, std::size_t id, std::int64_t day) {
        const std::string key = py::str(gap.ids[id]);
        auto [it, fresh] = at.emplace(key, ids.size());
        if (fresh) {
            ids.push_back(gap.ids[id]);
            days.emplace_back();
            cause.emplace_back();
        }
        const auto n = gap.named.find({id, day});
        const std::int64_t told = n == gap.named.end() ? day : n->second;
        days[it->second].insert(told);
        all_days.insert(told);
    }

    void issue(bool by_id) const {
        py::list listed, causes;
        if (by_id) {
            // Causes in the order of their first id, each with the ids it concerns.
            std::vector<std::pair<std::string, std::int64_t>> kinds;
            std::vector<py::list> concerned;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                listed.append(ids[i]);
                const auto k = std::find(kinds.begin(), kinds.end(), cause[i]);
                if (k == kinds.end()) {
                    kinds.push_back(cause[i]);
                    concerned.emplace_back();
                    concerned.back().append(ids[i]);
                } else {
                    concerned[static_cast<std::size_t>(k - kinds.begin())].append(ids[i]);
                }
            }
            for (std::size_t k = 0; k < kinds.size(); ++k)
                causes.append(py::make_tuple(kinds[k].first, concerned[k],
                                             kinds[k].second == kNoDay
                                                 ? py::object(py::none())
                                                 : py::object(py::str(day_text(kinds[k].second)))));
        } else {
            causes.append(py::make_tuple("past_data", py::list(), day_text(source->latest)));
        }
        module_attr(kLogger, "warn_missing_data")(source->entry, source->argument, role_name(role), what,
                                                  listed, shown_days(all_days), consequence, causes);
    }
};

// Of `days` (ascending, distinct), those the client's calendar `calendar`
// lists; all of them where the client has no such calendar.
std::vector<std::int64_t> traded(const char* calendar, const std::vector<std::int64_t>& days) {
    if (days.empty()) return days;
    std::vector<std::int64_t> listed;
    try {
        listed = calendar_days(calendar, days.front(), days.back());
    } catch (py::error_already_set&) {
        return days;
    }
    std::vector<std::int64_t> out;
    std::set_intersection(days.begin(), days.end(), listed.begin(), listed.end(), std::back_inserter(out));
    return out;
}

// Days ascending, each once.
std::vector<std::int64_t> distinct(std::vector<std::int64_t> days) {
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

// Whether no exchange trading day lies strictly between the days `a` and `b`:
// weights on one stand a close off the other. Asks the calendar only across a gap.
bool one_close_apart(std::int64_t a, std::int64_t b) {
    const auto [lo, hi] = std::minmax(a, b);
    return hi - lo <= 1 || calendar_days("get_trading_dates", lo + 1, hi - 1).empty();
}

// Whether shifted weights held on the days `held` (ascending, each once) look
// dated as raw ones against the period: then the dating check has spoken, and
// rows without a return or dates without weights follow from that mistake.
bool raw_for_shifted_days(const std::vector<std::int64_t>& held, const std::vector<std::int64_t>& period) {
    const std::vector<std::int64_t> days = distinct(period);
    if (!core::holdings::dated_otherwise(held, days, core::holdings::Dating::shifted)) return false;
    // Raw weights hold the close just before the first date; weights that
    // stop a week before it are no dating of this period.
    const auto first = std::lower_bound(held.begin(), held.end(), days.front());
    return first == held.begin() || one_close_apart(*std::prev(first), days.front());
}

}  // namespace

DataScope::DataScope(const char* entry, const std::vector<std::pair<DataRole, const char*>>& arguments) {
    py::dict names;
    for (const auto& [role, name] : arguments) names[role_name(role)] = name;
    token_ = module_attr(kLogger, "open_data_scope")(entry, names);
}

DataScope::~DataScope() {
    if (!token_ || token_.is_none()) return;
    try {
        module_attr(kLogger, "close_data_scope")(token_);
    } catch (...) {  // the scope dies with the context it was set in
    }
}

DataGap DataGap::of_panel(std::string what, std::string consequence, const char* entry, const char* argument,
                          py::handle dates, py::handle ids, std::span<const char> has_data) {
    DataGap gap;
    gap.what = std::move(what);
    gap.consequence = std::move(consequence);
    gap.entry = entry;
    gap.argument = argument;
    gap.set_ids(py::list(py::reinterpret_borrow<py::object>(ids)));
    const std::vector<std::int64_t> days = day_numbers(dates, "dates");
    const std::size_t rows = days.size(), cols = gap.ids.size();
    const core::holdings::Coverage c = core::holdings::coverage(has_data, rows, cols);
    for (std::size_t j = 0; j < cols; ++j) {
        if (c.first[j] < 0) continue;
        gap.first[j] = days[static_cast<std::size_t>(c.first[j])];
        gap.last[j] = days[static_cast<std::size_t>(c.last[j])];
        gap.latest = std::max(gap.latest, gap.last[j]);
    }
    gap.with_data = c.with_data();
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t r = 0; r < rows; ++r)
            if (!c.covers(r, j)) gap.cells.emplace_back(j, days[r]);
    return gap;
}

void DataGap::set_ids(py::list ids_asked) {
    ids = std::move(ids_asked);
    first.assign(ids.size(), kNoDay);
    last.assign(ids.size(), kNoDay);
}

void DataGap::seen(std::size_t id, std::int64_t day) {
    if (first[id] == kNoDay) {
        first[id] = last[id] = day;
        ++with_data;
    } else {
        first[id] = std::min(first[id], day);
        last[id] = std::max(last[id], day);
    }
    latest = std::max(latest, day);
}

void DataGap::on_trading_days(const char* calendar) {
    std::set<std::int64_t> days;
    for (const auto& cell : cells) days.insert(cell.second);
    on_days(traded(calendar, {days.begin(), days.end()}));
}

void DataGap::on_days(const std::vector<std::int64_t>& days) {
    const std::set<std::int64_t> wanted(days.begin(), days.end());
    std::erase_if(cells, [&](const auto& cell) { return !wanted.contains(cell.second); });
}

DataGap DataGap::kept(const std::function<bool(std::size_t, std::int64_t)>& keep, const char* entry_name,
                      const char* argument_name, DataRole role_of_cells) const {
    DataGap out = *this;
    out.entry = entry_name;
    out.argument = argument_name;
    out.role = role_of_cells;
    out.cells.clear();
    for (const auto& cell : cells)
        if (keep(cell.first, cell.second)) out.cells.push_back(cell);
    return out;
}

std::vector<DataGap> as_role(const std::vector<DataGap>& gaps, const char* entry, const char* argument,
                             DataRole role) {
    std::vector<DataGap> out;
    for (const DataGap& g : gaps)
        out.push_back(g.kept([](std::size_t, std::int64_t) { return true; }, entry, argument, role));
    return out;
}

void report(DataGap gap) {
    std::vector<DataGap> one;
    one.push_back(std::move(gap));
    report(std::move(one));
}

void report(std::vector<DataGap> gaps) {
    std::erase_if(gaps, [](const DataGap& g) { return g.empty(); });
    if (gaps.empty()) return;
    if (innermost == nullptr) {
        warn_missing(gaps);
        return;
    }
    for (DataGap& g : gaps) innermost->taken_.push_back(std::move(g));
}

DataGaps* swap_innermost_gaps(DataGaps* gaps) noexcept {
    return std::exchange(innermost, gaps);
}

DataGaps::DataGaps() : outer_(innermost) {
    innermost = this;
}

DataGaps::~DataGaps() {
    close();
}

std::vector<DataGap> DataGaps::close() {
    if (open_) {
        innermost = outer_;
        open_ = false;
    }
    return std::move(taken_);
}

void warn_missing(const std::vector<DataGap>& gaps) {
    for (DataRole role :
         {DataRole::holdings, DataRole::benchmark, DataRole::period, DataRole::returns, DataRole::prices}) {
        // The latest datum of any id of the role, and how many ids have data.
        std::int64_t latest = kNoDay;
        std::size_t with_data = 0;
        for (const DataGap& g : gaps) {
            if (g.role != role) continue;
            latest = std::max(latest, g.latest);
            with_data += g.with_data;
        }
        // Past the latest datum of several ids, no id has data: the client's data end there.
        Warning past;
        past.role = role == DataRole::holdings ? DataRole::period : role;
        std::vector<Warning> by_what;
        for (const DataGap& g : gaps) {
            if (g.role != role || g.empty()) continue;
            for (const auto& [id, day] : g.cells) {
                if (with_data >= 2 && day > latest) {
                    if (past.source == nullptr) {
                        past.source = &g;
                        past.what = role == DataRole::holdings ? "market data for any id held"
                                                               : "market data for any of its ids";
                        past.consequence = role == DataRole::holdings ? "every holding earns 0.0 there"
                                                                      : "they earn 0.0 there";
                    }
                    past.all_days.insert(day);
                    continue;
                }
                auto w = std::find_if(by_what.begin(), by_what.end(), [&](const Warning& x) {
                    return x.what == g.what && x.consequence == g.consequence;
                });
                if (w == by_what.end()) {
                    by_what.emplace_back();
                    w = by_what.end() - 1;
                    w->source = &g;
                    w->role = role;
                    w->what = g.what;
                    w->consequence = g.consequence;
                }
                w->add(g, id, day);
            }
        }
        if (past.source != nullptr) {
            // Under the names of a gap whose latest datum is the role's.
            for (const DataGap& g : gaps)
                if (g.role == role && g.latest == latest) past.source = &g;
            DataGap named = *past.source;
            named.latest = latest;
            past.source = &named;
            past.issue(false);
        }
        for (Warning& w : by_what) {
            // Each id's cause, from the gap that holds its cells.
            for (const DataGap& g : gaps) {
                if (g.role != role || g.what != w.what || g.consequence != w.consequence) continue;
                for (std::size_t j = 0; j < g.ids.size(); ++j) {
                    const auto it = w.at.find(py::str(g.ids[j]));
                    if (it != w.at.end() && w.cause[it->second].first.empty())
                        w.cause[it->second] = cause_of(g, j, w.days[it->second]);
                }
            }
            w.issue(true);
        }
    }
}

namespace {

// Whether the weights held outside the period's windows (days, any order)
// nearest to its ends stand one close off them: then an empty end is the
// dating's mistake. Weights a week away are none.
bool a_close_off(const std::vector<std::int64_t>& days, const std::vector<std::int64_t>& from,
                 const std::vector<std::int64_t>& to) {
    std::int64_t before = kNoDay, after = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t d : days) {
        if (d < from.front()) before = std::max(before, d);
        if (d > to.back()) after = std::min(after, d);
    }
    return (before != kNoDay && one_close_apart(before, from.front())) ||
           (after != std::numeric_limits<std::int64_t>::max() && one_close_apart(to.back(), after));
}

}  // namespace

void warn_unweighted_dates(py::handle weights, py::handle dates, const char* entry, const char* argument,
                           py::handle earned, bool empty_told) {
    const CheckClock clock;
    std::vector<std::int64_t> label_days, period, shown;
    std::vector<core::holdings::Held> by_code;
    try {
        if (!earned.is_none()) shown = day_numbers(earned, "dates");
        py::object index = weights.attr("index");
        const py::ssize_t level = level_position(index, "date");
        label_days = day_numbers(level_labels(index, level), argument);
        const DoubleArray values = as_doubles(weights);
        const auto rows = static_cast<std::size_t>(values.size());
        if (rows != py::len(index)) return;
        // Each row's date from its code, where the codes lie: one pass, no sort.
        const LevelCodes codes = level_codes_in_place(index, level, rows, argument);
        by_code = core::holdings::held_by_code(codes.rows, view(values), label_days.size());
        period = day_numbers(dates, "dates");
    } catch (py::error_already_set&) {
        return;
    }
    // The days that hold rows, ascending, and what each holds (labels of one day merged).
    std::vector<std::pair<std::int64_t, core::holdings::Held>> on_days;
    for (std::size_t c = 0; c < by_code.size(); ++c)
        if (by_code[c] != core::holdings::Held::nothing) on_days.emplace_back(label_days[c], by_code[c]);
    std::sort(on_days.begin(), on_days.end());
    std::vector<std::int64_t> days;
    std::vector<core::holdings::Held> on_day;
    for (const auto& [day, held] : on_days) {
        if (!days.empty() && days.back() == day) {
            on_day.back() = std::max(on_day.back(), held);
            continue;
        }
        days.push_back(day);
        on_day.push_back(held);
    }
    // A period the holdings reach on one date at most is no dating mistake:
    // each of its dates without holdings is told here.
    const bool outside = core::holdings::outside_period(days, distinct(period));
    if (shown.empty()) {
        if (!outside && raw_for_shifted_days(days, period)) return;
        shown = period;
    }
    if (shown.size() != period.size()) return;
    // Shifted weights stand on the date itself; raw ones on a close from the
    // date before it (the exchanges' or the interbank market's) up to it.
    std::vector<std::int64_t> to(period.size());
    for (std::size_t i = 0; i < period.size(); ++i) to[i] = shown[i] == period[i] ? period[i] : shown[i] - 1;
    // Holdings without a row hold nothing to date: an empty portfolio is told
    // nothing, unless the entry says that it earns nothing then.
    if (days.empty() && !empty_told) return;
    const std::vector<core::holdings::Held> held = core::holdings::held_in_windows(days, on_day, period, to);
    core::holdings::Unheld u = core::holdings::unheld(held);
    // Before the first close and after the last too; but ends that weights dated
    // a close off leave empty are the dating checks' to tell, unless the whole
    // period lies outside the holdings.
    if (outside || days.empty() || u.ends.size() == period.size() ||
        !core::holdings::ends_dated_off(days, held, period, to) || !a_close_off(days, period, to))
        u.inner.insert(u.inner.end(), u.ends.begin(), u.ends.end());
    std::set<std::int64_t> no_row, all_zero;
    for (std::size_t i : u.zeros) all_zero.insert(shown[i]);
    if (!u.inner.empty()) {
        // The weights' calendar has no close on a day only the interbank market
        // trades; a date of the period that is no trading day at all is the
        // dating checks' mistake, told there.
        std::vector<std::int64_t> candidates;
        for (std::size_t i : u.inner) candidates.push_back(period[i]);
        const std::vector<std::int64_t> traded = exchange_trading_days(distinct(std::move(candidates)));
        for (std::size_t i : u.inner)
            if (std::binary_search(traded.begin(), traded.end(), period[i])) no_row.insert(shown[i]);
    }
    const char* unheld_cause = days.empty() ? "no_holdings" : outside ? "outside_holdings" : "no_weight_row";
    for (auto [days, cause] : {std::pair{&no_row, unheld_cause}, std::pair{&all_zero, "zero_weights"}}) {
        if (days->empty()) continue;
        py::list causes;
        causes.append(py::make_tuple(cause, py::list(), py::none()));
        module_attr(kLogger, "warn_missing_data")(entry, argument, role_name(DataRole::holdings), "holdings",
                                                  py::list(), shown_days(*days),
                                                  "the portfolio earns 0.0 there", causes);
    }
}

void warn_unreturned(py::handle weights, py::handle returns, py::handle dates, const char* entry,
                     const char* argument) {
    const CheckClock clock;
    DoubleArray given;
    std::vector<double> matched;
    std::span<const double> r;
    try {
        const py::object index = weights.attr("index");
        const py::object on = py::reinterpret_borrow<py::object>(returns);
        if (same_rows(on.attr("index"), index)) {
            given = as_doubles(on);
            r = view(given);
        } else {
            matched = values_on_rows(on, index, argument);
            r = matched;
        }
    } catch (py::error_already_set&) {
        return;
    }
    warn_unreturned(weights, r, dates, entry, argument);
}

void warn_unreturned(py::handle weights, std::span<const double> r, py::handle dates, const char* entry,
                     const char* argument, py::handle only) {
    const CheckClock clock;
    DataGap gap;
    std::vector<std::int64_t> period, label_days;
    DoubleArray w;
    LevelCodes date_codes, id_codes, type_codes;
    std::int64_t only_code = -1;
    try {
        period = day_numbers(dates, "dates");
        const py::object index = weights.attr("index");
        const py::ssize_t date_level = level_position(index, "date");
        const py::ssize_t id_level = level_position(index, "order_book_id");
        label_days = day_numbers(level_labels(index, date_level), argument);
        w = as_doubles(weights);
        const auto n = static_cast<std::size_t>(w.size());
        if (r.size() != n) return;
        // Read where they lie: a long holding's rows are walked once, copied never.
        date_codes = level_codes_in_place(index, date_level, n, argument);
        id_codes = level_codes_in_place(index, id_level, n, argument);
        if (!only.is_none()) {
            const py::ssize_t type_level = level_position(index, "asset_type");
            type_codes = level_codes_in_place(index, type_level, n, argument);
            py::ssize_t at = 0;
            for (py::handle label : level_labels(index, type_level)) {
                if (equals(label, only)) only_code = at;
                ++at;
            }
            if (only_code < 0) return;
        }
        gap.set_ids(py::list(level_labels(index, id_level)));
    } catch (py::error_already_set&) {
        return;
    }
    for (const std::size_t k : core::holdings::unreturned_rows(view(w), r)) {
        if (only_code >= 0 && type_codes.rows[k] != only_code) continue;
        const std::int64_t date = date_codes.rows[k], id = id_codes.rows[k];
        if (date < 0 || id < 0) continue;
        gap.cells.emplace_back(static_cast<std::size_t>(id), label_days[static_cast<std::size_t>(date)]);
    }
    gap.on_days(period);
    if (gap.cells.empty()) return;
    // Weights dated raw leave rows without a return that the dating check tells.
    const std::vector<std::uint8_t> occurring =
        core::holdings::held_dates(date_codes.rows, label_days.size());
    std::vector<std::int64_t> held;
    for (std::size_t c = 0; c < occurring.size(); ++c)
        if (occurring[c]) held.push_back(label_days[c]);
    if (raw_for_shifted_days(distinct(std::move(held)), period)) return;
    gap.what = "returns";
    gap.consequence = "they earn 0.0 there";
    gap.entry = entry;
    gap.argument = argument;
    gap.role = DataRole::returns;
    gap.cause = "no_return";
    warn_missing({gap});
}

void warn_undated(py::handle found, py::handle dates, const char* what, const char* consequence,
                  const char* entry, const char* argument, DataRole role) {
    const std::vector<std::int64_t> have = day_numbers(found, what), wanted = day_numbers(dates, argument);
    const std::set<std::int64_t> present(have.begin(), have.end());
    std::set<std::int64_t> lacking;
    for (std::int64_t d : wanted)
        if (!present.contains(d)) lacking.insert(d);
    // A day without trading has no data to miss.
    const std::vector<std::int64_t> traded_days =
        traded("get_trading_dates", {lacking.begin(), lacking.end()});
    lacking = {traded_days.begin(), traded_days.end()};
    if (lacking.empty()) return;
    py::list causes;
    if (!present.empty() && *lacking.begin() > *present.rbegin())
        causes.append(py::make_tuple("past_data", py::list(), day_text(*present.rbegin())));
    else
        causes.append(py::make_tuple("no_data_dates", py::list(), py::none()));
    module_attr(kLogger, "warn_missing_data")(entry, argument, role_name(role), what, py::list(),
                                              shown_days(lacking), consequence, causes);
}

void warn_missing_values(const std::vector<std::int64_t>& days, const char* what, const char* consequence,
                         const char* entry, const char* argument, DataRole role) {
    const CheckClock clock;
    if (days.empty()) return;
    // The caller's own value is missing: no cause of the client's to guess.
    module_attr(kLogger, "warn_missing_data")(entry, argument, role_name(role), what, py::list(),
                                              shown_days({days.begin(), days.end()}), consequence);
}

}  // namespace norvane::bridge
