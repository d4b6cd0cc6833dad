// Benchmark series on the analysis dates: daily returns of index, mixed-index,
// yield-rate and cash benchmarks, constituent weights, holding returns from the
// previous date's weights, and a decorator that serves an index's date series
// from the MongoDB store.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchmark_doc.hpp"
#include "bridge/bridge.hpp"
#include "core/attribution/buckets.hpp"
#include "core/holdings/coverage.hpp"
#include "core/returns.hpp"

namespace nb = norvane::bridge;
namespace at = norvane::core::attribution;
namespace rt = norvane::core::returns;
namespace hd = norvane::core::holdings;
using norvane::core::Panel;
namespace py = pybind11;
namespace doc = benchmark_doc;
using namespace pybind11::literals;

namespace {

// The client's rates are annual decimal fractions and a year counts this many
// analysis dates, so one date earns (1 + r)^(1/250) - 1.
constexpr double kAnalysisDatesPerYear = 250.0;
constexpr double kYieldExponent = 1.0 / kAnalysisDatesPerYear;

constexpr const char* kCurvePrefix = "YIELD";
constexpr auto kCurvePrefixLength = static_cast<py::ssize_t>(std::char_traits<char>::length(kCurvePrefix));
constexpr const char* kCurveLabel = "收益率曲线";
constexpr const char* kCacheKey = "index_holding_returns";

// The module's own names (imports and functions) are read on every call, as
// Python reads its globals: tests replace them on the module.
constexpr const char* kModule = "norvane.analysis.benchmark";

// The arguments the entries' missing-data warnings name.
const std::vector<std::pair<nb::DataRole, const char*>> kDetailArguments = {
    {nb::DataRole::benchmark, "benchmark_detail"}, {nb::DataRole::period, "dates"}};
const std::vector<std::pair<nb::DataRole, const char*>> kIndexArguments = {
    {nb::DataRole::benchmark, "order_book_id"}, {nb::DataRole::period, "dates"}};

py::object member(const char* owner, const char* name) {
    return nb::module_attr(kModule, owner).attr(name);
}

// An index id goes to the bond-index test, which fails on None as an AttributeError.
void require_index_id(py::handle id, const char* name) {
    nb::require_given_text(id, name, PyExc_AttributeError);
}

py::object first(const py::object& dates) {
    return dates[py::int_(0)];
}

py::object last(const py::object& dates) {
    return dates[py::int_(-1)];
}

py::object constant(py::handle value, const py::object& dates, const char* name) {
    return nb::pd().attr("Series")(value, "index"_a = dates, "name"_a = name);
}

// Sum of component(id, dates) * weight over the mapping, added in place to a
// zero series so that each part aligns on the dates.
py::object weighted_sum(const char* component, const py::object& detail, const py::object& dates,
                        const char* name) {
    py::object total = constant(py::float_(0.0), dates, name);
    // The components' missing data, told together: past the client's last day, all of them lack it.
    nb::DataGaps gaps;
    for (py::handle item : detail.attr("items")()) {
        py::object part = nb::module_attr(kModule, component)(item[py::int_(0)], dates) * item[py::int_(1)];
        PyObject* sum = PyNumber_InPlaceAdd(total.ptr(), part.ptr());
        if (sum == nullptr) throw py::error_already_set();
        total = py::reinterpret_steal<py::object>(sum);
    }
    nb::report(gaps.close());
    total.attr("name") = name;
    return total;
}

// Dates another entry hands on as its caller gave them (the category frames
// stand on the dates in their order) are read here where the period needs
// them ascending: out of order, refused as this entry's reader would.
void require_period_order(const py::object& dates) {
    if (!nb::truthy(dates.attr("is_monotonic_increasing"))) nb::read_days(dates, "dates", nb::Days::period);
}

// ---- daily returns -------------------------------------------------------------

// The index's move on a make-up day that is no analysis date belongs to the
// next analysis date: such rows go (never the base row), so the next change is
// taken across them. The calendars are asked only when a row lies off `dates`.
py::object without_make_up_days(const py::object& prices, const py::object& dates) {
    const std::vector<std::int64_t> days = nb::day_numbers(prices.attr("index"));
    std::vector<std::int64_t> wanted = nb::day_numbers(dates);
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::int64_t> off;
    for (std::size_t i = 1; i < days.size(); ++i)
        if (!std::binary_search(wanted.begin(), wanted.end(), days[i])) off.push_back(days[i]);
    if (off.empty()) return prices;
    std::sort(off.begin(), off.end());
    off.erase(std::unique(off.begin(), off.end()), off.end());
    const std::vector<std::int64_t> drop = nb::interbank_only_days(off);
    if (drop.empty()) return prices;
    py::array_t<bool> keep(static_cast<py::ssize_t>(days.size()));
    auto k = keep.mutable_unchecked<1>();
    for (std::size_t i = 0; i < days.size(); ++i)
        k(static_cast<py::ssize_t>(i)) = i == 0 || !std::binary_search(drop.begin(), drop.end(), days[i]);
    return prices.attr("loc")[keep];
}

// End-of-day prices of a bond index from the interbank day before the first
// date, ascending, or None when the client has none. A row left out of this
// series carries no change of its own: the next row is measured across it.
py::object bond_index_prices(const py::object& order_book_id, const py::object& dates) {
    py::object pre_date = member("tradedays", "get_bank_previous_trading_date")(first(dates));
    py::object frame = nb::client_fn("bond.get_index_valuation")(order_book_id, "start_date"_a = pre_date,
                                                                 "end_date"_a = last(dates));
    if (frame.is_none()) return frame;
    return without_make_up_days(frame.attr("loc")[order_book_id][py::str("price_eod")], dates);
}

// The dates on which a bond index's valuations give no change (before its
// first valuation after a base, after its last, or all of them) read 0.0.
void report_unvalued(const py::object& order_book_id, const py::object& dates, const py::object& prices) {
    std::vector<char> has(py::len(dates), 0);
    if (!prices.is_none()) {
        const nb::DoubleArray p = nb::as_doubles(prices);
        has = hd::priced_span(nb::day_numbers(prices.attr("index"), "valuations"),
                              Panel<const double>::row_major(p.data(), static_cast<std::size_t>(p.size()), 1),
                              nb::day_numbers(dates, "dates"));
    }
    nb::DataGap gap =
        nb::benchmark_gap("bond index valuations", "its returns are 0.0 there", "get_benchmark_daily_return",
                          "benchmark_detail", order_book_id, dates, has);
    gap.on_trading_days("bond.get_trading_dates");
    nb::report(std::move(gap));
}

// A valuation of 0 or below is none (a change measured from it is infinite):
// made missing in `valued`, the one before standing in, and its dates told.
void report_nonpositive(const py::object& order_book_id, const py::object& dates, const py::object& prices,
                        std::vector<double>& valued) {
    const std::vector<std::size_t> bad = rt::nonpositive_prices(valued);
    if (bad.empty()) return;
    const std::vector<std::int64_t> valued_days = nb::day_numbers(prices.attr("index"), "valuations");
    const std::vector<std::int64_t> wanted = nb::day_numbers(dates, "dates");
    std::vector<char> has(wanted.size(), 1);
    for (std::size_t place : bad) {
        valued[place] = std::numeric_limits<double>::quiet_NaN();
        const auto at = std::find(wanted.begin(), wanted.end(), valued_days[place]);
        if (at != wanted.end()) has[static_cast<std::size_t>(at - wanted.begin())] = 0;
    }
    nb::report(nb::benchmark_gap("bond index valuations", "its returns are 0.0 there",
                                 "get_benchmark_daily_return", "benchmark_detail", order_book_id, dates, has,
                                 "nonpositive_price"));
}

py::object bond_index_returns(const py::object& order_book_id, const py::object& dates) {
    py::object prices = bond_index_prices(order_book_id, dates);
    report_unvalued(order_book_id, dates, prices);
    if (prices.is_none()) return constant(py::float_(0.0), dates, "return");
    const nb::DoubleArray p = nb::as_doubles(prices);
    std::vector<double> valued(p.data(), p.data() + p.size());
    report_nonpositive(order_book_id, dates, prices, valued);
    std::vector<double> changes = rt::padded_changes(valued);
    // The first row is the base of the first change; dropped by position.
    if (!changes.empty()) changes.erase(changes.begin());
    py::object later = prices.attr("index")[py::slice(1, std::nullopt, std::nullopt)];
    py::object result = nb::module_attr(kModule, "maybe_reindex")(nb::series(changes, later), dates);
    result.attr("fillna")(0.0, "inplace"_a = true);
    return result;
}

// The returns of one id held alone (a single bond, an equity index), from the
// getter of its kind; the getter's gaps are the benchmark's.
py::object own_returns(const char* getter, const py::object& id, const py::object& dates, const char* entry,
                       const char* argument) {
    py::list ids;
    ids.append(id);
    nb::DataGaps gaps;
    py::object result = member("gainfeed", getter)(ids, dates)[id];
    nb::report(nb::as_role(gaps.close(), entry, argument, nb::DataRole::benchmark));
    result.attr("name") = "return";
    return result;
}

py::object _get_index_returns(py::object benchmark_detail, py::object dates) {
    const nb::Door door("_get_index_returns");
    if (door.reads()) {
        require_index_id(benchmark_detail, "benchmark_detail");
        dates = nb::as_dates(dates, "dates", true);
    }
    const nb::IndexKind kind = nb::index_kind(benchmark_detail, kModule);
    if (kind != nb::IndexKind::bond_index)
        return own_returns(
            kind == nb::IndexKind::bond ? "get_bond_daily_returns" : "get_equity_daily_returns",
            benchmark_detail, dates, "get_benchmark_daily_return", "benchmark_detail");
    py::object result = bond_index_returns(benchmark_detail, dates);
    result.attr("name") = "return";
    return result;
}

py::object one_date_shares(const py::object& rates) {
    const nb::DoubleArray r = nb::as_doubles(rates);
    return nb::series(rt::compounded_shares(nb::view(r), kYieldExponent), rates.attr("index"));
}

py::object get_yield_daily_returns(py::object benchmark_detail, py::object dates) {
    const nb::Door door("get_yield_daily_returns");
    if (door.reads()) {
        nb::read_benchmark(member("BenchmarkType", "YIELD_RATE"), benchmark_detail,
                           {"get_yield_daily_returns", nullptr, "benchmark_detail"});
        dates = nb::read_days(dates, "dates", nb::Days::period);
    } else {
        require_period_order(dates);
    }
    const nb::DataScope scope("get_yield_daily_returns", kDetailArguments);
    py::object rates = py::none();
    if (nb::truthy(benchmark_detail.attr("startswith")(kCurvePrefix))) {
        py::object tenor = benchmark_detail[py::slice(kCurvePrefixLength, std::nullopt, std::nullopt)];
        py::object curve = nb::client_fn("get_yield_curve")(first(dates), last(dates), "tenor"_a = tenor);
        // No curve for the identifier is missing data, not an empty benchmark.
        if (curve.is_none() || !curve.attr("columns").contains(tenor))
            nb::raise("MissingData", kCurveLabel, benchmark_detail, dates);
        rates = one_date_shares(curve[tenor]);
    } else {
        py::object offered =
            nb::client_fn("bond.get_interbank_offered_rate")(benchmark_detail, first(dates), last(dates));
        if (!offered.is_none()) {
            rates = one_date_shares(offered);
        } else {
            nb::report(nb::benchmark_gap("offered rates", "its returns are 0.0 there",
                                         "get_benchmark_daily_return", "benchmark_detail", benchmark_detail,
                                         dates, std::vector<char>(py::len(dates), 0), "unknown_rate"));
        }
    }
    if (rates.is_none()) return constant(py::float_(0.0), dates, "returns");
    rates = nb::module_attr(kModule, "maybe_reindex")(rates, dates);
    rates.attr("ffill")("inplace"_a = true);
    rates.attr("name") = "return";
    return rates;
}

py::object get_benchmark_daily_return(py::object benchmark_type, py::object benchmark_detail,
                                      py::object dates) {
    const nb::Door door("get_benchmark_daily_return");
    if (door.reads()) {
        nb::read_benchmark(benchmark_type, benchmark_detail,
                           {"get_benchmark_daily_return", "benchmark_type", "benchmark_detail"});
        dates = nb::read_days(dates, "dates", nb::Days::period);
    }
    const nb::DataScope scope("get_benchmark_daily_return", kDetailArguments);
    py::object types = nb::module_attr(kModule, "BenchmarkType");
    if (nb::equals(benchmark_type, types.attr("INDEX")))
        return nb::module_attr(kModule, "_get_index_returns")(benchmark_detail, dates);
    if (nb::equals(benchmark_type, types.attr("CASH")))
        return nb::pd().attr("Series")(benchmark_detail, "index"_a = dates, "name"_a = "return",
                                       "dtype"_a = "float64");
    if (nb::equals(benchmark_type, types.attr("YIELD_RATE")))
        return nb::module_attr(kModule, "get_yield_daily_returns")(benchmark_detail, dates);
    return weighted_sum("_get_index_returns", benchmark_detail, dates, "returns");
}

py::object get_benchmark_daily_holding_return(py::object benchmark_type, py::object benchmark_detail,
                                              py::object dates) {
    const nb::Door door("get_benchmark_daily_holding_return");
    if (door.reads()) {
        nb::read_benchmark(benchmark_type, benchmark_detail,
                           {"get_benchmark_daily_holding_return", "benchmark_type", "benchmark_detail"});
        dates = nb::read_days(dates, "dates", nb::Days::period);
    }
    const nb::DataScope scope("get_benchmark_daily_holding_return", kDetailArguments);
    py::object types = nb::module_attr(kModule, "BenchmarkType");
    if (nb::equals(benchmark_type, types.attr("INDEX")))
        return nb::module_attr(kModule, "get_index_holding_return")(benchmark_detail, dates);
    // The detail's own type: an integer cash return stays an integer.
    if (nb::equals(benchmark_type, types.attr("CASH"))) return constant(benchmark_detail, dates, "return");
    if (nb::equals(benchmark_type, types.attr("YIELD_RATE")))
        return nb::module_attr(kModule, "get_yield_daily_returns")(benchmark_detail, dates);
    if (nb::equals(benchmark_type, types.attr("MIXED_INDEX")))
        return weighted_sum("get_index_holding_return", benchmark_detail, dates, "return");
    nb::raise_builtin_arg(PyExc_NotImplementedError, benchmark_type);
}

// ---- weights -------------------------------------------------------------------

// The dates of an index's weights frame (dates x constituents, on `dates`)
// without any weight.
void report_unweighted(const py::object& weights, const py::object& order_book_id, const py::object& dates,
                       const char* entry, const char* consequence) {
    const nb::DoubleArray w = nb::as_doubles(weights);
    const auto rows = static_cast<std::size_t>(py::len(weights.attr("index")));
    const auto cols = static_cast<std::size_t>(py::len(weights.attr("columns")));
    std::vector<char> weighed(rows, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) weighed[r] = weighed[r] || !std::isnan(w.data()[r * cols + c]);
    nb::report(nb::benchmark_gap("index weights", consequence, entry, "order_book_id", order_book_id, dates,
                                 weighed, "no_index_weights"));
}

// The stacked index extended by a constant `asset_type` level; with no entry
// to extend, an empty index on the three levels.
py::object with_asset_type(const py::object& index, const py::object& asset_type) {
    if (py::len(index) > 0)
        return nb::module_attr(kModule, "append_level_in_multi_index")(index, "asset_type", asset_type);
    py::list levels, names(index.attr("names"));
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(names.size()); ++i)
        levels.append(index.attr("get_level_values")(i));
    levels.append(nb::pd().attr("Index")(py::list(), "dtype"_a = "object"));
    names.append("asset_type");
    return nb::pd().attr("MultiIndex").attr("from_arrays")(levels, "names"_a = names);
}

// An index id and its dates, read at the entry the caller called; the kind of
// the id either way.
nb::IndexKind read_index(const nb::Door& door, const py::object& order_book_id, py::object& dates) {
    if (!door.reads()) {
        require_period_order(dates);
        return nb::index_kind(order_book_id, kModule);
    }
    const nb::IndexKind kind = nb::read_index_id(order_book_id, "order_book_id", kModule);
    dates = nb::read_days(dates, "dates", nb::Days::period);
    return kind;
}

// A single bond held as an index: its own one constituent, at weight 1 on every date.
py::object alone(const py::object& id, const py::object& dates) {
    py::list columns;
    columns.append(id);
    return nb::pd().attr("DataFrame")(
        1.0, "index"_a = nb::pd().attr("DatetimeIndex")(dates, "name"_a = "date"),
        "columns"_a = nb::pd().attr("Index")(columns, "name"_a = "order_book_id"));
}

py::object get_index_weights(py::object order_book_id, py::object dates) {
    const nb::Door door("get_index_weights");
    const nb::IndexKind kind = read_index(door, order_book_id, dates);
    const nb::DataScope scope("get_index_weights", kIndexArguments);
    const bool bond = kind != nb::IndexKind::equity;
    py::object frame;
    if (kind == nb::IndexKind::bond) {
        frame = alone(order_book_id, dates);
    } else {
        frame = member("basketmix", bond ? "get_bond_index_weight" : "get_stock_index_weight")(order_book_id,
                                                                                               dates);
        // Its dates without weights drop out of the stacked series.
        if (py::len(frame.attr("index")) == py::len(dates))
            report_unweighted(frame, order_book_id, dates, "get_index_weights", "it weighs nothing there");
    }
    py::object weights = frame.attr("stack")();
    weights.attr("index") =
        with_asset_type(weights.attr("index"), nb::asset_type(kModule, bond ? "BOND" : "STOCK"));
    weights.attr("name") = "weight";
    return weights;
}

py::object get_benchmark_weights(py::object benchmark_type, py::object benchmark_detail, py::object dates) {
    const nb::Door door("get_benchmark_weights");
    py::object types = nb::module_attr(kModule, "BenchmarkType");
    if (door.reads()) {
        nb::read_benchmark(benchmark_type, benchmark_detail,
                           {"get_benchmark_weights", "benchmark_type", "benchmark_detail"});
        dates = nb::read_days(dates, "dates", nb::Days::period);
    }
    // A rate or cash holds no constituents, whatever its detail.
    if (nb::equals(benchmark_type, types.attr("YIELD_RATE")) ||
        nb::equals(benchmark_type, types.attr("CASH"))) {
        py::object error = nb::builtin("NotImplementedError")(benchmark_type);
        error.attr("add_note")(
            "A " + std::string(py::repr(benchmark_type)) + " benchmark holds no constituents: it earns " +
            (nb::equals(benchmark_type, types.attr("CASH")) ? "a constant daily return" : "a rate") +
            ", and get_benchmark_weights weighs the members of an 'index' or a "
            "'mixed_index' benchmark");
        nb::raise_object(error);
    }
    const nb::DataScope scope("get_benchmark_weights", kDetailArguments);
    py::object result;
    if (nb::equals(benchmark_type, types.attr("INDEX"))) {
        result = nb::module_attr(kModule, "get_index_weights")(benchmark_detail, dates);
    } else if (nb::equals(benchmark_type, types.attr("MIXED_INDEX"))) {
        // Joined as they come: a constituent of two indexes keeps two rows.
        py::list parts;
        for (py::handle item : benchmark_detail.attr("items")())
            parts.append(nb::module_attr(kModule, "get_index_weights")(item[py::int_(0)], dates) *
                         item[py::int_(1)]);
        result = nb::pd().attr("concat")(parts);
        result.attr("fillna")(0.0, "inplace"_a = true);
    }
    result.attr("name") = "weight";
    return result;
}

// ---- date-series cache ---------------------------------------------------------

py::object _construct_cache() {
    py::dict projection;
    projection["_id"] = 0;
    projection["date"] = 1;
    projection["return"] = 1;
    return nb::module_attr(kModule, "BenchmarkDateSeriesCache")(
        member("MongoCollections", "BENCHMARK_HOLDING_RETURNS"), projection);
}

// The computed returns of the kept days, one document each in the series' order.
py::list documents(const py::object& returns, const py::object& order_book_id, const nb::DaySet& keep) {
    const std::vector<std::int64_t> days = nb::day_numbers(returns.attr("index"), "returns");
    py::list stamps =
        nb::pd().attr("DatetimeIndex")(returns.attr("index")).attr("to_pydatetime")().attr("tolist")();
    // Every figure a double, as the read-back takes it: an integer series' too.
    const bool integers = nb::truthy(py::str("iu").attr("__contains__")(returns.attr("dtype").attr("kind")));
    py::list values = (integers ? returns.attr("astype")("float64") : returns).attr("tolist")();
    py::list docs;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (!keep.contains(days[i])) continue;
        py::dict doc;
        doc["date"] = stamps[i];
        doc["return"] = values[i];
        doc["order_book_id"] = order_book_id;
        docs.append(doc);
    }
    return docs;
}

// A span that starts or ends off the calendar takes in the trading day beyond it.
void widened(py::object& miss_dates) {
    if (!nb::truthy(nb::ask("is_trading_date", first(miss_dates))))
        miss_dates.attr("insert")(0, nb::timestamp(nb::ask("get_previous_trading_date", first(miss_dates))));
    if (!nb::truthy(nb::ask("is_trading_date", last(miss_dates))))
        miss_dates.attr("append")(nb::timestamp(nb::ask("get_next_trading_date", last(miss_dates))));
}

nb::ReadBack read_back(const nb::StoredDays& stored) {
    std::vector<double> values(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        values[i] = stored.number(i, stored.field(i, "return"), "`return`");
    py::object series = nb::series(values, stored.date_index(), py::str("return"));
    return {series, {series.attr("index")}};
}

const nb::DayStore kHoldingReturns{kModule,
                                   kCacheKey,
                                   "_construct_cache",
                                   "start compute benchmark(%s) holding returns %s, %s",
                                   "finish benchmark(%s) holding-return: input=%s, %s, output=%s, %s",
                                   "holding returns",
                                   widened,
                                   documents,
                                   read_back,
                                   {},
                                   nb::Days::period};

py::object mongodb_cache_decorator(py::object user_func) {
    return nb::function(
        "wrapper",
        [user_func](py::object order_book_id, py::object dates) {
            return nb::read_through(kHoldingReturns, user_func, std::move(order_book_id), std::move(dates));
        },
        doc::wrapper, py::arg("order_book_id"), py::arg("dates"));
}

// ---- holding return of an index ---------------------------------------------

// Each date's sum of weight x return over its constituents, NaN products
// skipped, added in the weights' column order (ids ascending): a date gets the
// same bits whichever other constituents the span brings.
py::object held_return(const py::object& day_returns, const py::object& weights) {
    py::tuple aligned = day_returns.attr("align")(weights);
    const nb::DoubleArray r = nb::as_doubles(aligned[0].attr("to_numpy")("dtype"_a = "float64"));
    const nb::DoubleArray w = nb::as_doubles(aligned[1].attr("to_numpy")("dtype"_a = "float64"));
    return nb::series(at::weighted_sums(nb::panel(r), nb::panel(w)), aligned[0].attr("index"),
                      py::str("return"));
}

// Of the constituents' cells without data, those the index weighs; dates
// without any weight: both read 0.0 in the index's holding return.
void report_constituents(const std::vector<nb::DataGap>& gaps, const py::object& weights,
                         const py::object& order_book_id, const py::object& dates) {
    const nb::DoubleArray w = nb::as_doubles(weights);
    const auto cols = static_cast<std::size_t>(py::len(weights.attr("columns")));
    const std::vector<std::int64_t> days = nb::day_numbers(dates, "dates");
    report_unweighted(weights, order_book_id, dates, "get_index_holding_return",
                      "its holding return is 0.0 there");
    for (const nb::DataGap& gap : gaps) {
        const std::vector<std::int64_t> col =
            nb::int64s(weights.attr("columns").attr("get_indexer")(gap.ids));
        std::unordered_map<std::int64_t, std::size_t> row_of;
        for (std::size_t r = 0; r < days.size(); ++r) row_of.emplace(days[r], r);
        nb::report(gap.kept(
            [&](std::size_t id, std::int64_t day) {
                const auto r = row_of.find(day);
                if (r == row_of.end() || col[id] < 0) return false;
                const double x = w.data()[r->second * cols + static_cast<std::size_t>(col[id])];
                return x != 0.0 && !std::isnan(x);
            },
            "get_index_holding_return", "order_book_id", nb::DataRole::benchmark));
    }
}

py::object get_index_holding_return(py::object order_book_id, py::object dates) {
    const nb::Door door("get_index_holding_return");
    const nb::IndexKind kind = read_index(door, order_book_id, dates);
    const nb::DataScope scope("get_index_holding_return", kIndexArguments);
    if (kind == nb::IndexKind::bond)
        return own_returns("get_bond_daily_returns", order_book_id, dates, "get_index_holding_return",
                           "order_book_id");
    // Each date is held at the weights of the date before it in `dates`.
    py::object weights_dates = nb::module_attr(kModule, "shift1_by_trading_date")(dates, "right"_a = false);
    const bool bond = kind == nb::IndexKind::bond_index;
    nb::DataGaps gaps;
    py::object weights = member("basketmix", bond ? "get_bond_index_weight" : "get_stock_index_weight")(
        order_book_id, weights_dates);
    if (nb::truthy(weights.attr("empty"))) {
        gaps.close();
        nb::report(nb::benchmark_gap("index weights", "its holding return is 0.0 there",
                                     "get_index_holding_return", "order_book_id", order_book_id, dates,
                                     std::vector<char>(py::len(dates), 0), "no_index_weights"));
        return constant(py::float_(0.0), dates, "return");
    }
    py::object day_returns = member("gainfeed", bond ? "get_bond_daily_returns" : "get_equity_daily_returns")(
        weights.attr("columns"), dates);
    weights.attr("index") = dates;
    report_constituents(gaps.close(), weights, order_book_id, dates);
    return held_return(day_returns, weights);
}

}  // namespace

PYBIND11_MODULE(benchmark, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    m.attr("Union") = py::module_::import("typing").attr("Union");
    py::module_ constants = py::module_::import("norvane.const");
    m.attr("BenchmarkType") = constants.attr("BenchmarkType");
    m.attr("AssetType") = constants.attr("AssetType");
    m.attr("MongoCollections") = constants.attr("MongoCollections");
    py::module_ secmaster = py::module_::import("norvane.marketdata.secmaster");
    m.attr("maybe_bond_index") = secmaster.attr("maybe_bond_index");
    m.attr("maybe_bond") = secmaster.attr("maybe_bond");
    py::module_ framekit = py::module_::import("norvane.utils.framekit");
    m.attr("maybe_reindex") = framekit.attr("maybe_reindex");
    m.attr("append_level_in_multi_index") = framekit.attr("append_level_in_multi_index");
    m.attr("shift1_by_trading_date") = framekit.attr("shift1_by_trading_date");
    m.attr("tradedays") = py::module_::import("norvane.marketdata.tradedays");
    m.attr("gainfeed") = py::module_::import("norvane.marketdata.gainfeed");
    m.attr("basketmix") = py::module_::import("norvane.marketdata.basketmix");
    py::module_ cache = py::module_::import("norvane.analysis.cache");
    m.attr("benchmark_cache_factory") = cache.attr("benchmark_cache_factory");
    m.attr("BenchmarkDateSeriesCache") = cache.attr("BenchmarkDateSeriesCache");
    m.attr("logger") = py::module_::import("norvane.logger").attr("logger");
    m.attr("assert_sequence_equal") =
        py::module_::import("norvane.utils.debug").attr("assert_sequence_equal");

    nb::def(m, "_get_index_returns", &_get_index_returns, "", py::arg("benchmark_detail"), py::arg("dates"));
    nb::def(m, "get_yield_daily_returns", &get_yield_daily_returns, doc::get_yield_daily_returns,
            py::arg("benchmark_detail"), py::arg("dates"));
    nb::def(m, "get_benchmark_daily_return", &get_benchmark_daily_return, doc::get_benchmark_daily_return,
            py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"));
    nb::def(m, "get_benchmark_daily_holding_return", &get_benchmark_daily_holding_return,
            doc::get_benchmark_daily_holding_return, py::arg("benchmark_type"), py::arg("benchmark_detail"),
            py::arg("dates"));
    nb::def(m, "get_index_weights", &get_index_weights, doc::get_index_weights, py::arg("order_book_id"),
            py::arg("dates"));
    nb::def(m, "get_benchmark_weights", &get_benchmark_weights, doc::get_benchmark_weights,
            py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"));
    nb::def(m, "_construct_cache", &_construct_cache, "");
    nb::def(m, "mongodb_cache_decorator", &mongodb_cache_decorator, doc::mongodb_cache_decorator,
            py::arg("user_func"));
    nb::def(m, "get_index_holding_return", &get_index_holding_return, doc::get_index_holding_return,
            py::arg("order_book_id"), py::arg("dates"));
}
