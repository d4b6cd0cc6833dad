// Bond factor driver of norvane.analysis.bond_factor.attribution: the
// multi-period entry with its report, and the MongoDB store of bond-index
// daily attributions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/attribution/holding.hpp"
#include "core/attribution/leverage.hpp"
#include "core/bson.hpp"
#include "core/linking.hpp"
#include "core/time/days.hpp"
#include "modules/analysis/bond_factor/attribution.hpp"

namespace norvane::bond_factor {

using namespace pybind11::literals;
namespace linking_math = norvane::core::linking;

namespace {

constexpr const char* kPlaceholderClass = "其他-AAA";
constexpr const char* kTotal = "汇总";
constexpr const char* kUnknownName = "未知";
constexpr std::array<const char*, 6> kFactorRows{"holding_return", "interest_rate_return", "coupon_return",
                                                 "carry_return",   "spread_return",        "residual_return"};
constexpr std::array<const char*, 3> kInterestRateChildren{"duration_return", "convexity_return",
                                                           "higher_order_return"};
constexpr std::array<const char*, 3> kStoredArrays{"attributions", "sector_weights", "sector_spread_returns"};

py::object context() {
    return nb::module_attr(kModule, "analysis_context");
}

// The index id reaches a MongoDB filter: anything but text would act as a query operator there.
void require_index_id(py::handle benchmark) {
    nb::require_given_text(benchmark, "benchmark");
}

// The store's collection, read with `method` (find, bulk_write).
void require_collection(py::handle collection, const char* method) {
    nb::require_member(collection, "collection", method, "a MongoDB collection");
}

// None, a number, or a Series of numbers by date with each date once.
void require_leverage(py::object& leverage_ratio) {
    if (leverage_ratio.is_none()) return;
    if (!py::isinstance(leverage_ratio, nb::pd().attr("Series"))) {
        nb::require_number(leverage_ratio, "Argument 'leverage_ratio', unless None or a pandas Series,");
        return;
    }
    nb::require_series_of_numbers(leverage_ratio, "leverage_ratio");
    leverage_ratio = nb::read_dated(leverage_ratio, "leverage_ratio", nb::Days::request);
}

std::vector<std::int64_t> unique_days(py::handle dates, const char* name) {
    std::vector<std::int64_t> days =
        nb::day_numbers(nb::pd().attr("DatetimeIndex")(dates).attr("unique")(), name);
    std::sort(days.begin(), days.end());
    return days;
}

}  // namespace

py::object require_bond_weights(py::handle weights, const char* name) {
    nb::require_series_of_numbers(weights, name);
    py::object index = weights.attr("index");
    const std::string arg = std::string("Argument '") + name + "'";
    const std::vector<std::string> wanted{"order_book_id", "date"};
    std::vector<std::string> levels;
    for (py::handle level : index.attr("names")) levels.push_back(level.is_none() ? "None" : py::str(level));
    if (levels != wanted) {
        const std::string given = py::repr(nb::builtin("tuple")(index.attr("names")));
        for (const std::string& level : wanted)
            if (std::find(levels.begin(), levels.end(), level) == levels.end())
                nb::raise_builtin(PyExc_KeyError, arg + " has no index level named '" + level +
                                                      "' (its levels: " + given +
                                                      "); wanted the levels ('order_book_id', 'date')");
        nb::raise_builtin(PyExc_ValueError, arg +
                                                " must be indexed by the levels ('order_book_id', 'date'), "
                                                "in this order (its levels: " +
                                                given + ")");
    }
    // Numbers are refused as such before anything counts them as nanoseconds.
    py::object read = nb::read_held(weights, name);
    nb::day_numbers(index.attr("get_level_values")(1), name);
    // Dates as read, numbers as the weights' reader gives them.
    return nb::refuse_unusable_weights(read, name);
}

namespace {

// ---- interbank-only days --------------------------------------------------------------

// The days of the frames that no analysis date covers and that the interbank
// market alone traded, strictly inside the period: their terms belong to the
// next analysis date. Asks the calendars only when a day of the frames lies
// off the analysis dates.
std::vector<std::int64_t> uncovered_interbank_days(const std::vector<std::int64_t>& analysis,
                                                   const std::vector<py::object>& dated) {
    if (analysis.size() < 2) return {};
    std::set<std::int64_t> candidates;
    for (const py::object& dates : dated) {
        if (dates.is_none()) continue;
        for (std::int64_t d : unique_days(dates, "dates"))
            if (d > analysis.front() && d < analysis.back() &&
                !std::binary_search(analysis.begin(), analysis.end(), d))
                candidates.insert(d);
    }
    if (candidates.empty()) return {};
    return nb::interbank_only_days(std::vector<std::int64_t>(candidates.begin(), candidates.end()));
}

py::object date_level(const py::object& frame) {
    if (frame.is_none()) return py::none();
    return frame.attr("index").attr("get_level_values")("date");
}

// The linking coefficients with each of `days` that a frame of `dated` holds
// added, at the coefficient of the next analysis date.
py::object extended_linking(const py::object& linking, const std::vector<std::int64_t>& days,
                            const std::vector<py::object>& dated) {
    std::vector<std::int64_t> held;
    for (const py::object& dates : dated) {
        if (dates.is_none()) continue;
        for (std::int64_t d : unique_days(dates, "dates"))
            if (std::binary_search(days.begin(), days.end(), d)) held.push_back(d);
    }
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (held.empty()) return linking;
    const std::vector<std::int64_t> linked = nb::day_numbers(linking.attr("index"), "linking");
    const nb::DoubleArray values = nb::as_doubles(linking.attr("to_numpy")());
    const linking_math::DatedCoefficients extended =
        linking_math::with_next_coefficients(linked, nb::view(values), held);
    return nb::series(extended.values,
                      nb::datetime_index_from_days(extended.dates, linking.attr("index").attr("name")),
                      linking.attr("name"));
}

// ---- leverage --------------------------------------------------------------------------

// The multiplier with a value for each weight date it lacks whose next later
// label is reached over interbank-only days alone (a portfolio dated by the
// exchanges holds its Friday weights over a make-up weekend).
py::object multiplier_over_interbank_only_days(py::object multiplier, const py::object& weight_dates) {
    py::object pd = nb::pd();
    py::object labels = multiplier.attr("index");
    py::object missing = weight_dates[~weight_dates.attr("isin")(labels)].attr("unique")();
    if (py::len(missing) == 0) return multiplier;
    const std::vector<std::int64_t> label_days = nb::day_numbers(labels, "leverage_ratio");
    const nb::DoubleArray values = nb::as_doubles(multiplier.attr("to_numpy")());
    // Held over interbank-only days alone from the missing date to the next label.
    const auto bridged = [](std::int64_t day, std::int64_t next) {
        py::object after = nb::datetime_index_from_days({day + 1})[py::int_(0)];
        py::object until = nb::datetime_index_from_days({next})[py::int_(0)];
        const std::vector<std::int64_t> between =
            unique_days(nb::ask("bond.get_trading_dates", after, until), "dates");
        return !between.empty() && nb::interbank_only_days(between).size() == between.size();
    };
    const core::attribution::FilledMultipliers added_rows = core::attribution::filled_from_next(
        label_days, nb::view(values), nb::day_numbers(missing, "daily_weights"), bridged);
    const std::vector<std::int64_t>& added_days = added_rows.dates;
    const std::vector<double>& added_values = added_rows.values;
    if (added_days.empty()) return multiplier;
    py::object added =
        nb::series(added_values, nb::datetime_index_from_days(added_days), multiplier.attr("name"));
    return pd.attr("concat")(py::make_tuple(multiplier, added)).attr("sort_index")();
}

// The weights times the leverage: a number scales every weight; a series,
// dated on the analysis dates, scales the closing weights of the interbank
// trading day before each date.
py::object leveraged_weights(const py::object& daily_weights, const py::object& leverage_ratio) {
    py::object pd = nb::pd();
    py::object multiplier = leverage_ratio / py::int_(1);
    const bool need_loc = py::isinstance(multiplier, pd.attr("Series"));
    if (!need_loc) {
        py::object out = daily_weights * multiplier;
        out.attr("index") = daily_weights.attr("index").attr("copy")();
        return out;
    }
    py::list previous;
    for (py::handle label : multiplier.attr("index"))
        previous.append(nb::ask("bond.get_previous_trading_date", label));
    multiplier.attr("index") = pd.attr("to_datetime")(previous);
    py::object dates = daily_weights.attr("index").attr("get_level_values")("date");
    multiplier = multiplier_over_interbank_only_days(multiplier, dates);
    py::object missing = dates[~dates.attr("isin")(multiplier.attr("index"))].attr("unique")();
    if (py::len(missing) > 0) {
        py::list days(missing.attr("strftime")("%Y-%m-%d"));
        nb::raise_builtin(PyExc_KeyError,
                          "Argument 'leverage_ratio' has no ratio for the weights held on " +
                              std::string(py::str(days)) +
                              " (a ratio dated T scales the weights of the interbank trading day before T)");
    }
    py::object factors = multiplier.attr("reindex")(dates).attr("to_numpy")();
    py::object name = nb::equals(daily_weights.attr("name"), multiplier.attr("name"))
                          ? daily_weights.attr("name")
                          : py::object(py::none());
    return pd.attr("Series")(daily_weights.attr("to_numpy")() * factors,
                             "index"_a = daily_weights.attr("index").attr("copy")(), "name"_a = name);
}

// ---- linking -----------------------------------------------------------------------------

// Each bond's terms, summed over the dates of `linking` times the date's
// coefficient: one row per bond, ids ascending; rows on other dates count nothing.
py::object linked_by_bond(const py::object& terms, const py::object& linking) {
    py::object index = terms.attr("index");
    py::object ids = index.attr("get_level_values")("order_book_id");
    py::object bonds = nb::pd().attr("Index")(ids.attr("unique")()).attr("sort_values")();
    bonds.attr("name") = "order_book_id";
    const std::vector<std::int64_t> bond_of = nb::int64s(bonds.attr("get_indexer")(ids));
    const std::vector<std::int64_t> date_of =
        nb::int64s(linking.attr("index").attr("get_indexer")(index.attr("get_level_values")("date")));
    const nb::DoubleArray coefficients = nb::as_doubles(linking.attr("to_numpy")());
    const nb::DoubleArray cells = nb::as_doubles(terms.attr("to_numpy")("dtype"_a = "float64"));
    const std::size_t cols = py::len(terms.attr("columns"));
    const std::vector<double> out = core::attribution::linked_sums(nb::view(cells), cols, bond_of, date_of,
                                                                   nb::view(coefficients), py::len(bonds));
    return nb::frame(out, bonds, terms.attr("columns"));
}

// The benchmark's terms summed per day, dates ascending, as pandas' grouped
// sum adds them, but over the bonds the day holds: a bond of a stored span
// held on other days only adds an exact 0 here, and adding it would still
// move the compensation, so a day's sum would hang on the span it was stored with.
py::object daily_sums(const py::object& terms) {
    const nb::Factorized days = nb::factorize(terms.attr("index").attr("get_level_values")("date"), true);
    std::vector<std::int32_t> date(days.codes.size());
    for (std::size_t r = 0; r < date.size(); ++r) {
        if (days.codes[r] < 0)
            nb::raise_builtin(PyExc_ValueError, "the benchmark's daily terms hold a missing date (NaT)");
        date[r] = static_cast<std::int32_t>(days.codes[r]);
    }
    const nb::DoubleArray given = nb::frame_numbers(terms, "the benchmark's daily terms");
    std::vector<double> cells(given.data(), given.data() + given.size());
    for (double& v : cells)
        if (v == 0.0) v = std::numeric_limits<double>::quiet_NaN();
    const std::size_t cols = py::len(terms.attr("columns"));
    const std::vector<double> sums = core::attribution::sums_by_date(cells, cols, date, days.size());
    py::object index = nb::pd().attr("DatetimeIndex")(days.uniques, "name"_a = "date");
    return nb::frame(sums, index, terms.attr("columns"));
}

// ---- report ------------------------------------------------------------------------------

py::float_ total_of(const py::object& totals, const char* name) {
    return py::float_(totals.attr("get")(name, 0.0));
}

py::dict factor_node(const char* name, const py::object& p, const py::object& b) {
    py::dict node;
    node["factor"] = name;
    node["portfolio"] = total_of(p, name);
    node["benchmark"] = total_of(b, name);
    return node;
}

void set_active(py::dict& node) {
    node["active"] = py::float_(node["portfolio"].cast<double>() - node["benchmark"].cast<double>());
}

py::list factor_table(const py::object& p, const py::object& b, const py::object& allocation,
                      const py::object& selection) {
    py::list rows;
    for (const char* name : kFactorRows) rows.append(factor_node(name, p, b));
    py::list children;
    for (const char* name : kInterestRateChildren) children.append(factor_node(name, p, b));
    rows[py::int_(1)]["children"] = children;
    for (py::handle row : rows) {
        py::dict node = py::reinterpret_borrow<py::dict>(row);
        set_active(node);
        if (node.contains("children"))
            for (py::handle child : node["children"]) {
                py::dict c = py::reinterpret_borrow<py::dict>(child);
                set_active(c);
            }
    }
    py::list spread_children;
    for (auto [name, effects] : {std::pair{"selection_spread_return", &selection},
                                 std::pair{"allocation_spread_return", &allocation}}) {
        py::dict node;
        node["factor"] = name;
        node["portfolio"] = py::none();
        node["benchmark"] = py::none();
        node["active"] = py::float_(effects->attr("sum")());
        spread_children.append(node);
    }
    rows[py::int_(4)]["children"] = spread_children;
    return rows;
}

py::dict spread_node(const py::object& classification, double pw, double bw, double aw, double allocation,
                     double selection, double active) {
    py::dict node;
    node["classification"] = classification;
    node["portfolio_weight"] = pw;
    node["benchmark_weight"] = bw;
    node["active_weight"] = aw;
    node["allocation_return"] = allocation;
    node["selection_return"] = selection;
    node["active_return"] = active;
    return node;
}

void add_to(py::dict& node, const char* key, double x) {
    node[key] = py::float_(node[key].cast<double>() + x);
}

py::dict spread_report(const py::object& weights, const py::object& allocation, const py::object& selection) {
    py::dict credit_sector, sector_credit;
    const nb::DoubleArray cells = nb::as_doubles(
        weights[py::cast(std::vector<std::string>{"portfolio_weight", "benchmark_weight", "active_weight"})]
            .attr("to_numpy")("dtype"_a = "float64"));
    std::size_t r = 0;
    for (py::handle label : weights.attr("index")) {
        const double* w = cells.data() + 3 * r++;
        py::tuple halves = nb::unpacked(label.attr("split")("-", 1), 2,
                                        "The sector-rating class " + std::string(py::repr(label)) +
                                            " split at its first '-' into sector and rating");
        py::object sector = halves[0], credit = halves[1];
        const double sel = py::float_(selection.attr("get")(label, 0.0));
        const double alloc = py::float_(allocation.attr("get")(label, 0.0));
        const double active = alloc + sel;
        for (auto [groups, top, child] :
             {std::tuple{&credit_sector, credit, sector}, std::tuple{&sector_credit, sector, credit}}) {
            if (!groups->contains(top)) {
                py::dict node = spread_node(top, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
                node["children"] = py::list();
                (*groups)[top] = node;
            }
            py::dict node = py::reinterpret_borrow<py::dict>((*groups)[top]);
            add_to(node, "portfolio_weight", w[0]);
            add_to(node, "benchmark_weight", w[1]);
            add_to(node, "active_weight", w[2]);
            add_to(node, "allocation_return", alloc);
            add_to(node, "selection_return", sel);
            add_to(node, "active_return", active);
            node["children"].cast<py::list>().append(
                spread_node(child, w[0], w[1], w[2], alloc, sel, active));
        }
    }
    std::array<double, 3> sums{0.0, 0.0, 0.0};
    for (py::handle node : sector_credit.attr("values")()) {
        sums[0] += node["portfolio_weight"].cast<double>();
        sums[1] += node["benchmark_weight"].cast<double>();
        sums[2] += node["active_weight"].cast<double>();
    }
    py::dict total;
    total["classification"] = kTotal;
    total["portfolio_weight"] = sums[0];
    total["benchmark_weight"] = sums[1];
    total["active_weight"] = sums[2];
    total["allocation_return"] = py::none();
    total["selection_return"] = py::none();
    total["active_return"] = py::float_(py::float_(selection.attr("sum")()).cast<double>() +
                                        py::float_(allocation.attr("sum")()).cast<double>());
    sector_credit[kTotal] = total;
    credit_sector[kTotal] = total;

    py::list by_sector(sector_credit.attr("values")()), by_credit(credit_sector.attr("values")());
    py::object sort_key = py::cpp_function(
        [](py::handle x) { return nb::module_attr(kModule, "credit_sector_score")(x["classification"]); },
        py::name("_sort_key"), py::arg("x"));
    const auto sort = [&](py::handle nodes) { nodes.attr("sort")("key"_a = sort_key, "reverse"_a = true); };
    for (const py::list* nodes : {&by_sector, &by_credit})
        for (py::handle node : *nodes) {
            py::dict n = py::reinterpret_borrow<py::dict>(node);
            if (n.contains("children") && py::len(n["children"]) > 0) sort(n["children"]);
        }
    sort(by_credit);
    sort(by_sector);
    py::dict report;
    report["sector_credit"] = by_sector;
    report["credit_sector"] = by_credit;
    return report;
}

py::str tenor_label(py::handle column) {
    return py::str(py::str(column).attr("__getitem__")(nb::builtin("slice")(4, py::none())).attr("upper")());
}

py::dict key_rate_report(const py::object& krd_duration, const py::object& portfolio_attributions) {
    py::dict duration, returns;
    if (krd_duration.is_none()) {
        for (const char* name : kKeyRateColumns) duration[tenor_label(py::str(name))] = 0.0;
        for (const char* name : kKeyRateColumns) returns[tenor_label(py::str(name))] = 0.0;
    } else {
        py::object means = krd_duration.attr("mean")();
        for (py::handle column : krd_duration.attr("columns"))
            duration[tenor_label(column)] = py::float_(means[column]);
        for (const char* name : kKeyRateColumns)
            returns[tenor_label(py::str(name))] = total_of(portfolio_attributions, name);
    }
    py::dict report;
    report["krd_duration"] = duration;
    report["krd_return"] = returns;
    return report;
}

py::list bond_table(const py::object& daily_weights, const py::object& bond_attributions) {
    py::list out;
    if (daily_weights.is_none()) return out;
    py::object mean_weight =
        daily_weights.attr("groupby")("level"_a = "order_book_id").attr("mean")().attr("sort_values")();
    py::object ids = mean_weight.attr("index");
    py::list bond_list =
        bond_attributions.is_none()
            ? py::list()
            : py::list(ids[ids.attr("isin")(bond_attributions.attr("index"))].attr("tolist")());
    py::object table = nb::ask_call("bond.get_basic_info", py::make_tuple(bond_list),
                                    py::dict("fields"_a = "abbrev_symbol"));
    py::object symbols = table.is_none() ? py::object(py::dict()) : py::object(table["abbrev_symbol"]);
    if (py::len(bond_list) == 0) return out;
    py::object rows = bond_attributions.attr("reindex")(bond_list);
    const nb::DoubleArray cells = nb::as_doubles(rows.attr("to_numpy")("dtype"_a = "float64"));
    py::list columns(bond_attributions.attr("columns"));
    const std::size_t cols = py::len(columns);
    std::size_t r = 0;
    for (py::handle id : bond_list) {
        py::dict record;
        for (std::size_t j = 0; j < cols; ++j) record[columns[j]] = cells.data()[r * cols + j];
        record["order_book_id"] = id;
        record["symbol"] = symbols.attr("get")(id, kUnknownName);
        record["weight"] = py::float_(mean_weight[id]);
        out.append(record);
        ++r;
    }
    return out;
}

// ---- the entry ----------------------------------------------------------------------------

void read_arguments(py::object& daily_weights, py::object& daily_returns, const py::object& benchmark,
                    py::object& leverage_ratio) {
    const nb::CheckClock clock;
    daily_returns = nb::require_numbers(daily_returns, "daily_returns");
    leverage_ratio = nb::require_numbers(leverage_ratio, "leverage_ratio");
    nb::require_series_of_numbers(daily_returns, "daily_returns");
    daily_returns = nb::read_dated(daily_returns, "daily_returns", nb::Days::period);
    if (!daily_weights.is_none()) {
        daily_weights = require_bond_weights(daily_weights, "daily_weights");
        require_leverage(leverage_ratio);
    }
    nb::read_bond_index(benchmark, "benchmark", "multiperiod_bond_factor_attribution");
}

}  // namespace

py::object _multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns,
                                                py::object benchmark, py::object leverage_ratio) {
    const nb::Door door("_multiperiod_bond_factor_attribution");
    if (door.reads()) read_arguments(daily_weights, daily_returns, benchmark, leverage_ratio);
    py::object pd = nb::pd();
    py::object dates = nb::as_dates(daily_returns.attr("index"), "daily_returns", true);
    // Held to the end: the analyses called below take inputs checked here.
    const nb::InputChecks checks("multiperiod_bond_factor_attribution");
    checks.portfolio(daily_weights, daily_returns, daily_weights.is_none() ? py::none() : leverage_ratio);
    checks.fund_returns(daily_returns, "daily_returns", py::none(), py::none(), true);
    const nb::DataScope scope("multiperiod_bond_factor_attribution",
                              {{nb::DataRole::holdings, "daily_weights"},
                               {nb::DataRole::benchmark, "benchmark"},
                               {nb::DataRole::period, "daily_returns"}});

    py::object ctx = context();
    py::object start_date = dates[py::int_(0)];
    py::object end_date = dates[py::int_(-1)];
    const auto zero_frame = [&] {
        py::list columns;
        columns.append(kPlaceholderClass);
        return pd.attr("DataFrame")(0.0, "index"_a = dates, "columns"_a = columns);
    };

    ctx.attr("report_progress")("组合分析");
    py::object portfolio_terms = py::none(), portfolio_sector_weights, portfolio_sector_spread_returns,
               krd_duration = py::none();
    if (daily_weights.is_none()) {
        portfolio_sector_weights = zero_frame();
        portfolio_sector_spread_returns = portfolio_sector_weights.attr("copy")();
    } else {
        // The contract's: the caller's series comes back sorted.
        daily_weights.attr("sort_index")("inplace"_a = true);
        if (!leverage_ratio.is_none()) daily_weights = leveraged_weights(daily_weights, leverage_ratio);
        py::tuple side = nb::unpacked(
            nb::module_attr(kModule, "daily_holding_factor_attribution")(daily_weights, start_date, end_date),
            4, "The result of daily_holding_factor_attribution");
        // Weights of closes past the period (a year's holdings, a month's
        // report) give rows after its last date: they hold nothing of the
        // period, and would dilute its mean weights and durations.
        const auto through_end = [&](const py::object& frame) {
            return frame[frame.attr("index").attr("__le__")(end_date)];
        };
        portfolio_terms = side[0];
        portfolio_sector_weights = through_end(side[1]);
        portfolio_sector_spread_returns = through_end(side[2]);
        krd_duration = through_end(side[3]);
        // Raw weights: the close of each date earns the next date, the close
        // before the first date the first.
        py::list closes;
        closes.append(nb::ask("get_previous_trading_date", dates[py::int_(0)]));
        for (py::handle date : dates[py::slice(std::nullopt, -1, std::nullopt)]) closes.append(date);
        nb::warn_unweighted_dates(daily_weights, closes, "multiperiod_bond_factor_attribution",
                                  "daily_weights", dates);
    }

    ctx.attr("report_progress")("基准分析");
    py::object benchmark_daily_returns, benchmark_terms = py::none(), benchmark_sector_weights,
                                        benchmark_sector_spread_returns;
    if (benchmark.is_none()) {
        benchmark_daily_returns = pd.attr("Series")(0.0, "index"_a = dates);
        benchmark_sector_weights = zero_frame();
        benchmark_sector_spread_returns = benchmark_sector_weights.attr("copy")();
    } else {
        benchmark_daily_returns =
            nb::module_attr(kModule, "get_benchmark_daily_return")("index", benchmark, dates);
        // What the index's bonds lack is the benchmark's.
        nb::DataGaps gaps;
        py::tuple side = nb::unpacked(
            nb::module_attr(kModule, "get_bond_index_attributions")(benchmark, start_date, end_date), 3,
            "The result of get_bond_index_attributions");
        nb::report(nb::as_role(gaps.close(), "multiperiod_bond_factor_attribution", "benchmark",
                               nb::DataRole::benchmark));
        benchmark_terms = side[0];
        benchmark_sector_weights = side[1];
        benchmark_sector_spread_returns = side[2];
    }

    ctx.attr("report_progress")("利差分解");
    py::object zero_returns = pd.attr("Series")(0.0, "index"_a = dates);
    py::object linking_coef = nb::module_attr(kModule, "linking_coef");
    py::object portfolio_linking = linking_coef(daily_returns, zero_returns);
    py::object benchmark_linking = linking_coef(benchmark_daily_returns, zero_returns);

    // Terms of an interbank-only day are linked with the next analysis date's coefficient.
    const std::vector<py::object> portfolio_dated{date_level(portfolio_terms),
                                                  portfolio_sector_weights.attr("index"),
                                                  portfolio_sector_spread_returns.attr("index")};
    const std::vector<py::object> benchmark_dated{date_level(benchmark_terms),
                                                  benchmark_sector_weights.attr("index"),
                                                  benchmark_sector_spread_returns.attr("index")};
    std::vector<py::object> all_dated = portfolio_dated;
    all_dated.insert(all_dated.end(), benchmark_dated.begin(), benchmark_dated.end());
    all_dated.push_back(krd_duration.is_none() ? py::object(py::none()) : krd_duration.attr("index"));
    const std::vector<std::int64_t> uncovered =
        uncovered_interbank_days(unique_days(dates, "daily_returns"), all_dated);

    py::tuple split = nb::unpacked(
        nb::module_attr(kModule, "calc_tiltpick_attribution")(
            portfolio_sector_weights, portfolio_sector_spread_returns, benchmark_sector_weights,
            benchmark_sector_spread_returns, extended_linking(portfolio_linking, uncovered, all_dated),
            extended_linking(benchmark_linking, uncovered, all_dated)),
        3, "The result of calc_tiltpick_attribution");
    py::object allocation_returns = split[0], selection_returns = split[1], weights = split[2];

    ctx.attr("report_progress")("多期结果合并");
    py::object portfolio_bond_attributions = py::none();
    py::object portfolio_attributions = py::dict();
    if (!portfolio_terms.is_none()) {
        portfolio_bond_attributions =
            linked_by_bond(portfolio_terms, extended_linking(portfolio_linking, uncovered, portfolio_dated));
        portfolio_attributions = portfolio_bond_attributions.attr("sum")();
    }
    py::object benchmark_attributions = py::dict();
    if (!benchmark_terms.is_none()) {
        py::object daily = daily_sums(benchmark_terms);
        benchmark_attributions =
            extended_linking(benchmark_linking, uncovered, {daily.attr("index")}).attr("dot")(daily);
    }
    if (!krd_duration.is_none() && !uncovered.empty()) {
        std::vector<std::int64_t> kept = nb::day_numbers(krd_duration.attr("index"), "krd_duration");
        py::list keep;
        for (std::int64_t d : kept) keep.append(!std::binary_search(uncovered.begin(), uncovered.end(), d));
        krd_duration = krd_duration[nb::np().attr("array")(keep, "dtype"_a = "bool")];
    }

    py::dict result;
    result["bond_factor_attribution"] =
        factor_table(portfolio_attributions, benchmark_attributions, allocation_returns, selection_returns);
    result["spread_return_attribution"] = spread_report(weights, allocation_returns, selection_returns);
    result["krd_attribution"] = key_rate_report(krd_duration, portfolio_attributions);
    result["bond_factor_individual_attribution"] = bond_table(daily_weights, portfolio_bond_attributions);
    return result;
}

py::object multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns,
                                               py::object benchmark, py::object leverage_ratio) {
    const nb::Door door("multiperiod_bond_factor_attribution");
    if (door.reads()) read_arguments(daily_weights, daily_returns, benchmark, leverage_ratio);
    py::object ctx = context();
    py::object body = nb::module_attr(kModule, "_multiperiod_bond_factor_attribution");
    const auto call = [&] { return body(daily_weights, daily_returns, benchmark, leverage_ratio); };
    if (nb::truthy(ctx)) return call();
    py::object run = ctx.attr("do")("progress_count"_a = 4, "name"_a = "bond_factor_analysis");
    // A run that handles the body's error answers nothing, as a `with` block that swallows it.
    return nb::run_within(run, call).value_or(py::none());
}

namespace {

// ---- the bond-index store --------------------------------------------------------------

// The wall-clock day of a bound, at midnight: the trading day the caller meant,
// whatever its zone (a time of day is refused, as wherever a day belongs).
py::object wall_clock_day(py::handle bound, const char* name) {
    py::object day = nb::read_day(bound, name);
    return day.attr("tz").is_none() ? day : day.attr("tz_localize")(py::none());
}

// The bounds' wall-clock days; a span that ends before it starts holds no day
// to compute or read.
std::pair<py::object, py::object> ordered_days(py::handle start_date, py::handle end_date,
                                               const char* function) {
    py::object start = wall_clock_day(start_date, "start_date"), end = wall_clock_day(end_date, "end_date");
    if (!nb::truthy(start.attr("__gt__")(end))) return {start, end};
    const auto day = [](const py::object& d) { return std::string(py::str(d.attr("strftime")("%Y-%m-%d"))); };
    nb::raise_builtin(PyExc_ValueError, nb::argument_text("start_date", function) + " (" + day(start) +
                                            ") is after its 'end_date' (" + day(end) + ")");
}

py::object naive_datetime(py::handle bound, const char* name) {
    return wall_clock_day(bound, name).attr("to_pydatetime")();
}

// The filter of an index's documents whose `date` meets `condition`.
py::dict stored_filter(const py::object& benchmark, const py::dict& condition) {
    py::dict filter;
    filter["order_book_id"] = benchmark;
    filter["date"] = condition;
    return filter;
}

// The filter of an index's documents from `start` to `end` (naive datetimes), both included.
py::dict span_filter(const py::object& benchmark, const py::object& start, const py::object& end) {
    py::dict span;
    span["$gte"] = start;
    span["$lte"] = end;
    return stored_filter(benchmark, span);
}

// The stored documents of an index that `filter` finds, checked as they arrive.
nb::StoredDays stored_days(const py::object& collection, const py::object& benchmark, const py::dict& filter,
                           const py::dict& projection) {
    return nb::StoredDays(py::getattr(collection, "name", py::str(collection)), benchmark,
                          collection.attr("find")(filter, projection));
}

// The index's constituent weights at the close of every interbank trading day
// from the one before `start_date` to the one before `end_date`, on
// (order_book_id, date) and sorted: the holding whose terms are the index's.
py::object index_weights(const py::object& benchmark, const py::object& start_date,
                         const py::object& end_date) {
    py::object pd = nb::pd();
    py::object pre_start = nb::ask("bond.get_previous_trading_date", start_date);
    py::object pre_end = nb::ask("bond.get_previous_trading_date", end_date);
    py::object dates = pd.attr("to_datetime")(nb::ask("bond.get_trading_dates", pre_start, pre_end));
    dates = pd.attr("DatetimeIndex")(dates);
    // A single bond is its own one constituent, at weight 1.
    py::list alone;
    alone.append(benchmark);
    py::object frame =
        nb::index_kind(benchmark, "norvane.marketdata.secmaster") == nb::IndexKind::bond
            ? pd.attr("DataFrame")(1.0, "index"_a = dates.attr("rename")("date"),
                                   "columns"_a = pd.attr("Index")(alone, "name"_a = "order_book_id"))
            : nb::module_attr(kModule, "basketmix").attr("get_bond_index_weight")(benchmark, dates);
    py::object weights = frame.attr("stack")().attr("swaplevel")();
    weights.attr("sort_index")("inplace"_a = true);
    return weights;
}

// The sector frames of an index (alike in columns) with the classes it holds
// over their days, a weight or a spread return other than 0 on some day, in
// the order of their labels. The computation also lists classes of its bonds'
// ratings on the days they were not held and on the day before the span,
// which hold 0.0 throughout and depend on the span around the days: no stored
// day can tell them.
py::tuple held_classes(const py::object& sector_weights, const py::object& sector_spread_returns) {
    const nb::DoubleArray weights = nb::frame_numbers(sector_weights, "sector_weights");
    const nb::DoubleArray spreads = nb::frame_numbers(sector_spread_returns, "sector_spread_returns");
    py::list labels(sector_weights.attr("columns"));
    nb::require(
        nb::truthy(sector_spread_returns.attr("columns").attr("equals")(sector_weights.attr("columns"))),
        PyExc_ValueError, "The sector weights and spread returns of an index must list the same classes");
    const std::size_t cols = labels.size();
    std::vector<char> held(cols, 0);
    for (const nb::DoubleArray* cells : {&weights, &spreads})
        for (py::ssize_t k = 0; cols > 0 && k < cells->size(); ++k)
            if (cells->data()[k] != 0.0) held[static_cast<std::size_t>(k) % cols] = 1;
    py::list kept;
    for (std::size_t c = 0; c < cols; ++c)
        if (held[c]) kept.append(labels[c]);
    kept = nb::builtin("sorted")(kept);
    return py::make_tuple(sector_weights[kept], sector_spread_returns[kept]);
}

}  // namespace

py::object calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    const nb::Door door("calc_bond_index_attributions");
    if (door.reads()) {
        require_index_id(benchmark);
        nb::read_bond_index(benchmark, "benchmark", "calc_bond_index_attributions");
    }
    std::tie(start_date, end_date) = ordered_days(start_date, end_date, "calc_bond_index_attributions");
    py::tuple side = nb::unpacked(nb::module_attr(kModule, "daily_holding_factor_attribution")(
                                      index_weights(benchmark, start_date, end_date), start_date, end_date),
                                  4, "The result of daily_holding_factor_attribution");
    py::tuple sectors = held_classes(side[1], side[2]);
    // A zero's sign tells which way the terms of a bond held at 0 moved, which
    // no stored day of a span without that bond can tell: every zero is +0.0.
    return py::make_tuple(side[0].attr("__add__")(0.0), sectors[0], sectors[1]);
}

namespace {

// One frame of an attribution triple as it is saved: its rows as records of
// its index levels (`levels`, exactly) and its columns (texts: they become
// field names), each row on a distinct key.
struct SavedFrame {
    const py::object& frame;
    const char* name;
    std::vector<const char*> levels;

    py::list names() const {
        py::object index = frame.attr("index");
        py::list given(index.attr("names"));
        bool same = given.size() == levels.size();
        for (std::size_t l = 0; same && l < levels.size(); ++l)
            same = nb::equals(given[l], py::str(levels[l]));
        if (!same) {
            std::string wanted;
            for (const char* level : levels)
                wanted += std::string(wanted.empty() ? "'" : ", '") + level + "'";
            nb::raise_builtin(PyExc_KeyError, "Argument '" + std::string(name) + "' must be indexed by " +
                                                  wanted + " (its levels: " +
                                                  std::string(py::repr(nb::builtin("tuple")(given))) + ")");
        }
        if (!nb::truthy(index.attr("is_unique")))
            nb::raise_builtin(PyExc_ValueError,
                              "Argument '" + std::string(name) + "' holds " +
                                  std::string(py::repr(index[index.attr("duplicated")()][py::int_(0)])) +
                                  " twice");
        for (py::handle column : frame.attr("columns"))
            if (!PyUnicode_Check(column.ptr()))
                nb::raise_builtin(PyExc_TypeError, "Argument '" + std::string(name) +
                                                       "' has a column label that is not text: " +
                                                       std::string(py::repr(column)));
        return given;
    }
};

// Saved frames' rows as records, grouped into one document per date in the
// order the dates are first met.
struct Documents {
    std::unordered_map<std::int64_t, std::size_t> at;
    std::vector<std::array<py::object, 3>> arrays;
    std::vector<py::object> dates;

    void add(const SavedFrame& saved, std::size_t field) {
        const py::object& frame = saved.frame;
        const nb::DoubleArray cells = nb::frame_numbers(frame, saved.name);
        py::list names = saved.names();
        py::object index = frame.attr("index");
        const std::size_t date_at = names.size() - 1;
        const std::vector<std::int64_t> stamps =
            nb::stamps_of(index.attr("get_level_values")(date_at), nb::NaT::refused, saved.name);
        py::list ids;
        if (date_at > 0) {
            ids = py::list(index.attr("get_level_values")(0).attr("tolist")());
            for (py::handle id : ids)
                if (!PyUnicode_Check(id.ptr()))
                    nb::raise_builtin(PyExc_TypeError,
                                      "Argument '" + std::string(saved.name) +
                                          "' holds a bond id that is not text: " + std::string(py::repr(id)));
        }
        py::list columns(frame.attr("columns"));
        const std::size_t cols = py::len(columns);
        std::unordered_map<std::int64_t, py::object> moments;
        for (std::size_t r = 0; r < stamps.size(); ++r) {
            auto found = moments.find(stamps[r]);
            if (found == moments.end())
                found = moments.emplace(stamps[r], nb::timestamp(py::int_(stamps[r])).attr("to_pydatetime")())
                            .first;
            py::dict record;
            if (date_at > 0 && PyDict_SetItem(record.ptr(), PyList_GET_ITEM(names.ptr(), 0),
                                              PyList_GET_ITEM(ids.ptr(), r)) != 0)
                throw py::error_already_set();
            if (PyDict_SetItem(record.ptr(), PyList_GET_ITEM(names.ptr(), date_at), found->second.ptr()) != 0)
                throw py::error_already_set();
            for (std::size_t j = 0; j < cols; ++j) {
                py::object x = nb::owned(PyFloat_FromDouble(cells.data()[r * cols + j]));
                if (PyDict_SetItem(record.ptr(), PyList_GET_ITEM(columns.ptr(), j), x.ptr()) != 0)
                    throw py::error_already_set();
            }
            auto doc = at.find(stamps[r]);
            if (doc == at.end()) {
                doc = at.emplace(stamps[r], arrays.size()).first;
                arrays.emplace_back();
                dates.push_back(found->second);
            }
            py::object& array = arrays[doc->second][field];
            if (!array) array = py::list();
            if (PyList_Append(array.ptr(), record.ptr()) != 0) throw py::error_already_set();
        }
    }
};

}  // namespace

void save_bond_index_attributions(py::object collection, py::object benchmark, py::object return_terms,
                                  py::object sector_weights, py::object sector_spread_returns) {
    require_collection(collection, "bulk_write");
    require_index_id(benchmark);
    return_terms = nb::read_held(return_terms, "return_terms", nb::Days::each);
    sector_weights = nb::read_dated(sector_weights, "sector_weights", nb::Days::once);
    sector_spread_returns = nb::read_dated(sector_spread_returns, "sector_spread_returns", nb::Days::once);
    Documents documents;
    documents.add({return_terms, "return_terms", {"order_book_id", "date"}}, 0);
    documents.add({sector_weights, "sector_weights", {"date"}}, 1);
    documents.add({sector_spread_returns, "sector_spread_returns", {"date"}}, 2);
    py::object replace_one = py::module_::import("pymongo").attr("ReplaceOne");
    py::list requests;
    for (std::size_t i = 0; i < documents.arrays.size(); ++i) {
        py::dict doc;
        for (std::size_t f = 0; f < kStoredArrays.size(); ++f)
            if (documents.arrays[i][f]) doc[kStoredArrays[f]] = documents.arrays[i][f];
        doc["order_book_id"] = benchmark;
        doc["date"] = documents.dates[i];
        py::dict filter;
        filter["order_book_id"] = benchmark;
        filter["date"] = documents.dates[i];
        requests.append(replace_one(filter, doc, "upsert"_a = true));
    }
    collection.attr("bulk_write")(requests);
}

namespace {

// Stored days read from the bytes of their documents, where every one is
// exactly as a save writes it: no field but its `order_book_id`, a midnight
// date, records of `attributions` each of one bond (text) once, dated the
// day, with every term a double (finite or NaN), and one record each of
// `sector_weights` and `sector_spread_returns` (such doubles of the same
// classes, dated the day). Ascending, each day once.
struct NativeDays {
    struct Day {
        std::int64_t millis;
        std::size_t first, last;  // its records
        bool sectors;
        std::vector<std::pair<std::string_view, double>> weights, spreads;  // in stored order
    };
    struct Record {
        std::string_view bond;
        std::size_t at;  // its first figure
    };
    std::vector<Day> days;
    std::vector<Record> records;
    std::vector<double> figures;
};

namespace bson = norvane::core::bson;

constexpr std::int64_t kMillisPerDay = 86'400'000;
// What datetime.datetime holds (years 1 to 9999): beyond it the driver refuses the date.
constexpr std::int64_t kFirstMillis = -62'135'596'800'000, kLastMillis = 253'402'300'799'999;

// The day of a document's `date` as the driver keeps it (the last one), where it is a date.
std::optional<std::int64_t> raw_day(std::span<const std::uint8_t> document) {
    std::optional<std::int64_t> day;
    bson::Elements fields(document);
    bson::Element field;
    while (fields.next(field))
        if (field.key == "date") {
            day.reset();
            if (field.type != bson::kDateTime) continue;
            const std::int64_t millis = field.int64();
            day = millis / kMillisPerDay - (millis % kMillisPerDay < 0 ? 1 : 0);
        }
    return day;
}

std::span<const std::uint8_t> bytes_of(py::handle raw) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) != 0) throw py::error_already_set();
    return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

// The one record of a sector array, dated `millis`: its classes and figures.
bool native_sector(const bson::Element& array, std::int64_t millis,
                   std::vector<std::pair<std::string_view, double>>& out) {
    bson::Elements records(array.value);
    bson::Element record, field;
    if (!records.next(record) || record.type != bson::kDocument) return false;
    bool dated = false;
    bson::Elements fields(record.value);
    while (fields.next(field)) {
        if (field.key == "date") {
            if (dated || field.type != bson::kDateTime || field.int64() != millis) return false;
            dated = true;
        } else {
            if (field.type != bson::kDouble || std::isinf(field.number())) return false;
            out.emplace_back(field.key, field.number());
        }
    }
    std::vector<std::string_view> names;
    for (const auto& [name, value] : out) names.push_back(name);
    std::sort(names.begin(), names.end());
    return fields.ok() && dated && !records.next(record) && records.ok() &&
           std::adjacent_find(names.begin(), names.end()) == names.end();
}

// One document read into `out`; false where it is anything but a save's day.
bool native_day(std::span<const std::uint8_t> document,
                const std::unordered_map<std::string_view, std::size_t>& term_at, bool sectors_required,
                NativeDays& out) {
    const std::size_t n_terms = term_at.size();
    NativeDays::Day day{0, out.records.size(), 0, false, {}, {}};
    std::optional<bson::Element> date, attributions, weights, spreads, id;
    bson::Elements fields(document);
    bson::Element field;
    while (fields.next(field)) {
        std::optional<bson::Element>* slot = field.key == "date"                    ? &date
                                             : field.key == "attributions"          ? &attributions
                                             : field.key == "sector_weights"        ? &weights
                                             : field.key == "sector_spread_returns" ? &spreads
                                             : field.key == "order_book_id"         ? &id
                                                                                    : nullptr;
        // A field no save writes is the driver's to decode, or to fail to.
        if (slot == nullptr || slot->has_value()) return false;
        *slot = field;
    }
    if (!fields.ok() || !date || date->type != bson::kDateTime || !attributions ||
        attributions->type != bson::kArray || weights.has_value() != spreads.has_value() ||
        (sectors_required && !weights))
        return false;
    day.millis = date->int64();
    if (day.millis < kFirstMillis || day.millis > kLastMillis || day.millis % kMillisPerDay != 0)
        return false;

    std::vector<std::string_view> bonds;
    std::vector<char> seen(n_terms);
    bson::Elements records(attributions->value);
    bson::Element record;
    while (records.next(record)) {
        if (record.type != bson::kDocument) return false;
        const std::size_t at = out.figures.size();
        out.figures.resize(at + n_terms);
        std::fill(seen.begin(), seen.end(), 0);
        bool dated = false;
        std::optional<std::string_view> bond;
        bson::Elements cells(record.value);
        bson::Element cell;
        while (cells.next(cell)) {
            if (cell.key == "date") {
                if (dated || cell.type != bson::kDateTime || cell.int64() != day.millis) return false;
                dated = true;
            } else if (cell.key == "order_book_id") {
                if (bond || cell.type != bson::kString) return false;
                bond = cell.text();
            } else {
                const auto found = term_at.find(cell.key);
                if (found == term_at.end() || seen[found->second] || cell.type != bson::kDouble ||
                    std::isinf(cell.number()))
                    return false;
                seen[found->second] = 1;
                out.figures[at + found->second] = cell.number();
            }
        }
        if (!cells.ok() || !dated || !bond || std::find(seen.begin(), seen.end(), 0) != seen.end())
            return false;
        bonds.push_back(*bond);
        out.records.push_back({*bond, at});
    }
    std::sort(bonds.begin(), bonds.end());
    if (!records.ok() || bonds.empty() || std::adjacent_find(bonds.begin(), bonds.end()) != bonds.end())
        return false;
    day.last = out.records.size();
    if (weights) {
        if (weights->type != bson::kArray || spreads->type != bson::kArray ||
            !native_sector(*weights, day.millis, day.weights) ||
            !native_sector(*spreads, day.millis, day.spreads))
            return false;
        std::vector<std::string_view> a, b;
        for (const auto& [name, value] : day.weights) a.push_back(name);
        for (const auto& [name, value] : day.spreads) b.push_back(name);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b) return false;
        day.sectors = true;
    }
    out.days.push_back(std::move(day));
    return true;
}

// The documents (their bytes) read natively, days ascending; none where any
// is not as a save writes it, or two hold one day: those the documents' own
// reading tells apart.
std::optional<NativeDays> native_days(const std::vector<std::span<const std::uint8_t>>& documents,
                                      const py::list& terms, bool sectors_required) {
    std::vector<std::string> names;
    for (py::handle term : terms) names.push_back(py::str(term));
    std::unordered_map<std::string_view, std::size_t> term_at;
    for (std::size_t c = 0; c < names.size(); ++c) term_at.emplace(names[c], c);
    NativeDays read;
    for (const auto& document : documents)
        if (!native_day(document, term_at, sectors_required, read)) return std::nullopt;
    // Texts the driver would refuse to decode (no UTF-8) are its to tell.
    const auto utf8 = [](std::string_view name) {
        PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict");
        if (text == nullptr) PyErr_Clear();
        Py_XDECREF(text);
        return text != nullptr;
    };
    std::unordered_set<std::string_view> checked;
    for (const NativeDays::Record& record : read.records)
        if (checked.insert(record.bond).second && !utf8(record.bond)) return std::nullopt;
    for (const NativeDays::Day& day : read.days)
        for (const auto& [name, value] : day.weights)
            if (checked.insert(name).second && !utf8(name)) return std::nullopt;
    std::stable_sort(read.days.begin(), read.days.end(),
                     [](const auto& a, const auto& b) { return a.millis < b.millis; });
    for (std::size_t i = 1; i < read.days.size(); ++i)
        if (read.days[i].millis == read.days[i - 1].millis) return std::nullopt;
    return read;
}

// What the stored days of an index hold, each read as exactly what a save
// writes of a day: every record of `attributions` holds its bond once, the
// day's date and the computation's terms (return_term_columns), which the
// answer lists in its order; `sector_weights` and `sector_spread_returns` are
// there both or neither, one record each, with the same classes.
class StoredTriple {
  public:
    StoredTriple(const nb::StoredDays& stored, bool sectors_required)
        : stored_(stored), terms_(return_term_columns()) {
        for (std::size_t c = 0; c < terms_.size(); ++c) term_at_[terms_[c]] = py::int_(c);
        sectors_.resize(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            py::object date = stored.field(i, "date");
            std::set<std::string> bonds;
            for (py::handle record : stored.records(i, "attributions")) add_terms(i, record, date, bonds);
            const bool weights = stored.holds(i, "sector_weights"),
                       spreads = stored.holds(i, "sector_spread_returns");
            if (weights != spreads || (sectors_required && !weights))
                stored.refuse(i, std::string("the document has no `") +
                                     (weights ? "sector_spread_returns" : "sector_weights") + "`");
            if (weights) add_sectors(i, date);
        }
    }

    // The days read natively; `stored` holds their dates alone.
    StoredTriple(const nb::StoredDays& stored, const NativeDays& native)
        : stored_(stored), terms_(return_term_columns()) {
        sectors_.resize(stored.size());
        const std::size_t n_terms = term_count();
        std::unordered_map<std::string_view, py::object> ids;
        std::unordered_map<std::string_view, std::size_t> class_code;
        const auto text = [](std::string_view name) {
            return nb::owned(
                PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict"));
        };
        for (std::size_t i = 0; i < native.days.size(); ++i) {
            const NativeDays::Day& day = native.days[i];
            for (std::size_t r = day.first; r < day.last; ++r) {
                const NativeDays::Record& record = native.records[r];
                auto id = ids.find(record.bond);
                if (id == ids.end()) id = ids.emplace(record.bond, text(record.bond)).first;
                records_.push_back({std::string(record.bond), id->second, i, figures_.size()});
                figures_.insert(figures_.end(),
                                native.figures.begin() + static_cast<std::ptrdiff_t>(record.at),
                                native.figures.begin() + static_cast<std::ptrdiff_t>(record.at + n_terms));
            }
            if (!day.sectors) continue;
            std::vector<Class> classes;
            for (const auto& [name, weight] : day.weights) {
                auto code = class_code.find(name);
                if (code == class_code.end()) {
                    code = class_code.emplace(name, py::len(classes_)).first;
                    classes_.append(text(name));
                }
                classes.push_back({code->second, weight, 0.0});
            }
            for (const auto& [name, spread] : day.spreads)
                for (Class& c : classes)
                    if (c.code == class_code.at(name)) c.spread = spread;
            std::sort(classes.begin(), classes.end(),
                      [](const Class& a, const Class& b) { return a.code < b.code; });
            sectors_[i] = std::move(classes);
        }
    }

    const nb::StoredDays& stored() const { return stored_; }
    std::size_t term_count() const { return py::len(terms_); }
    const py::list& terms() const { return terms_; }

    // One record: its bond, the index of its day and its figures.
    struct Record {
        std::string bond;
        py::object id;
        std::size_t day;
        std::size_t at;  // its first figure in `figures`
    };
    const std::vector<Record>& records() const { return records_; }
    const double* figures(const Record& record) const { return figures_.data() + record.at; }

    // The classes of a day that holds them: (class, weight, spread return).
    struct Class {
        std::size_t code;
        double weight, spread;
    };
    bool holds_sectors(std::size_t i) const { return sectors_[i].has_value(); }
    const std::vector<Class>& sectors(std::size_t i) const { return *sectors_[i]; }
    const py::list& classes() const { return classes_; }

    // Refuses a day whose classes no save writes. A save's classes are its
    // records' bonds grouped by their class on the day: the weights times
    // spread returns of a day's classes add up to the `spread_return` of its
    // records (each a bond's spread return times its weight), and a class at
    // a weight of 0 has a spread return of 0. A class added by hand, or a
    // record of a spread return added, deleted or changed, breaks that. A
    // missing (NaN) figure among them leaves the sum unchecked.
    void check_sectors() const {
        std::size_t spread_at = 0;
        while (spread_at < term_count() && !nb::equals(terms_[spread_at], py::str("spread_return")))
            ++spread_at;
        if (spread_at == term_count()) return;
        std::vector<double> sum(stored_.size(), 0.0), scale(stored_.size(), 0.0);
        std::vector<char> missing(stored_.size(), 0);
        for (const Record& record : records_) {
            const double x = figures_[record.at + spread_at];
            if (std::isnan(x)) missing[record.day] = 1;
            sum[record.day] += x;
            scale[record.day] += std::fabs(x);
        }
        for (std::size_t i = 0; i < stored_.size(); ++i) {
            if (!sectors_[i]) continue;
            double classes = 0.0;
            for (const Class& c : *sectors_[i]) {
                if (c.weight == 0.0 && c.spread != 0.0 && !std::isnan(c.spread))
                    stored_.refuse(i, "`" + std::string(py::str(classes_[c.code])) +
                                          "` has a spread return of " + number_text(c.spread) +
                                          " at a weight of 0");
                classes += c.weight * c.spread;
                scale[i] += std::fabs(c.weight * c.spread);
            }
            if (missing[i] || std::isnan(classes)) continue;
            // Both sides add the same products in another order: a class adds a product of its own.
            if (std::fabs(classes - sum[i]) > kSumTolerance * scale[i])
                stored_.refuse(i, "the weights times spread returns of its classes add up to " +
                                      number_text(classes) +
                                      ", the `spread_return` of its records of "
                                      "`attributions` to " +
                                      number_text(sum[i]));
        }
    }

  private:
    static bool is(PyObject* key, const char* name) {
        return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
    }

    // Refused unless `value`, the `date` of a record of `field`, is the day's date.
    void require_day(std::size_t i, PyObject* value, const py::object& date, const char* field) const {
        const int same = PyObject_RichCompareBool(value, date.ptr(), Py_EQ);
        if (same < 0) throw py::error_already_set();
        if (!same)
            stored_.refuse(i, std::string("a record of `") + field + "` is dated " +
                                  std::string(py::str(py::handle(value))));
    }

    // The figure `value` of `key` in a record of `field`.
    double figure(std::size_t i, PyObject* key, PyObject* value, const char* field) const {
        if (PyFloat_CheckExact(value) && !std::isinf(PyFloat_AS_DOUBLE(value)))
            return PyFloat_AS_DOUBLE(value);
        std::string what = "`";
        what += py::str(py::handle(key));
        what += "` of a record of `";
        what += field;
        what += "`";
        return stored_.number(i, value, what);
    }

    // The code of `key` in `code_of`, if it has one.
    static std::optional<std::size_t> code(PyObject* key, const py::dict& code_of) {
        PyObject* found = PyDict_GetItemWithError(code_of.ptr(), key);
        if (found == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return std::nullopt;
        }
        return PyLong_AsSize_t(found);
    }

    void add_terms(std::size_t i, py::handle record, const py::object& date, std::set<std::string>& bonds) {
        std::vector<double> row(term_count(), std::numeric_limits<double>::quiet_NaN());
        std::vector<char> seen(row.size(), 0);
        py::object id;
        bool dated = false;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(record.ptr(), &pos, &key, &value)) {
            if (is(key, "date")) {
                require_day(i, value, date, "attributions");
                dated = true;
                continue;
            }
            if (is(key, "order_book_id")) {
                id = py::reinterpret_borrow<py::object>(value);
                continue;
            }
            const std::optional<std::size_t> c = code(key, term_at_);
            if (!c)
                stored_.refuse(i, "a record of `attributions` holds `" +
                                      std::string(py::str(py::handle(key))) + "`, which is no term computed");
            row[*c] = figure(i, key, value, "attributions");
            seen[*c] = 1;
        }
        if (!dated) stored_.refuse(i, "a record of `attributions` has no `date`");
        if (!id || !PyUnicode_CheckExact(id.ptr()))
            stored_.refuse(i, "a record of `attributions` has no `order_book_id` text");
        for (std::size_t c = 0; c < seen.size(); ++c)
            if (!seen[c])
                stored_.refuse(i,
                               "a record of `attributions` lacks `" + std::string(py::str(terms_[c])) + "`");
        std::string bond = id.cast<std::string>();
        if (!bonds.insert(bond).second) stored_.refuse(i, "`" + bond + "` appears twice in `attributions`");
        records_.push_back({std::move(bond), id, i, figures_.size()});
        figures_.insert(figures_.end(), row.begin(), row.end());
    }

    // The one record of a sector array of day i, by class code.
    std::vector<std::pair<std::size_t, double>> sector_record(std::size_t i, const char* field,
                                                              const py::object& date) {
        py::list records = stored_.records(i, field);
        if (records.size() > 1)
            stored_.refuse(i, std::string("`") + field + "` holds " + std::to_string(records.size()) +
                                  " records of the day");
        std::vector<std::pair<std::size_t, double>> out;
        bool dated = false;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(records[0].ptr(), &pos, &key, &value)) {
            if (is(key, "date")) {
                require_day(i, value, date, field);
                dated = true;
                continue;
            }
            std::optional<std::size_t> c = code(key, class_at_);
            if (!c) {
                c = py::len(classes_);
                class_at_[py::handle(key)] = py::int_(*c);
                classes_.append(py::handle(key));
            }
            out.emplace_back(*c, figure(i, key, value, field));
        }
        if (!dated) stored_.refuse(i, std::string("a record of `") + field + "` has no `date`");
        std::sort(out.begin(), out.end());
        return out;
    }

    void add_sectors(std::size_t i, const py::object& date) {
        const auto weights = sector_record(i, "sector_weights", date);
        const auto spreads = sector_record(i, "sector_spread_returns", date);
        std::vector<Class> day;
        for (std::size_t a = 0, b = 0; a < weights.size() || b < spreads.size();) {
            if (a == weights.size() || b == spreads.size() || weights[a].first != spreads[b].first) {
                const bool in_weights =
                    b == spreads.size() || (a < weights.size() && weights[a].first < spreads[b].first);
                const std::size_t c = in_weights ? weights[a].first : spreads[b].first;
                stored_.refuse(i, std::string("`") + std::string(py::str(classes_[c])) + "` is in `" +
                                      (in_weights ? "sector_weights" : "sector_spread_returns") +
                                      "` only, not in `" +
                                      (in_weights ? "sector_spread_returns" : "sector_weights") + "`");
            }
            day.push_back({weights[a].first, weights[a].second, spreads[b].second});
            ++a;
            ++b;
        }
        sectors_[i] = std::move(day);
    }

    static std::string number_text(double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", x);
        return text;
    }

    // Relative to the sum of the products' sizes: far above their rounding.
    static constexpr double kSumTolerance = 1e-9;

    const nb::StoredDays& stored_;
    py::list terms_, classes_;
    py::dict term_at_, class_at_;
    std::vector<Record> records_;
    std::vector<double> figures_;
    std::vector<std::optional<std::vector<Class>>> sectors_;
};

// The triple of frames of rows of terms (the record's figures, or 0.0 for a
// row of no record) and of days of sectors (a day that holds them, or a day
// of 0.0), the sector frames holding the classes held (held_classes).
struct TripleRows {
    struct Term {
        py::object id;
        std::int64_t day;
        const double* figures;  // null: 0.0
    };
    std::vector<Term> terms;
    std::vector<std::pair<std::int64_t, std::optional<std::size_t>>> sector_days;  // day, stored day

    py::tuple frames(const StoredTriple& stored) const {
        py::object pd = nb::pd();
        const std::size_t n_terms = stored.term_count();
        std::vector<double> cells(terms.size() * n_terms, 0.0);
        py::list ids;
        std::vector<std::int64_t> days;
        for (std::size_t r = 0; r < terms.size(); ++r) {
            ids.append(terms[r].id);
            days.push_back(terms[r].day);
            if (terms[r].figures)
                std::transform(terms[r].figures, terms[r].figures + n_terms, cells.begin() + r * n_terms,
                               [](double x) { return x + 0.0; });  // +0.0 for every zero, as computed
        }
        py::object index =
            pd.attr("MultiIndex")
                .attr("from_arrays")(py::make_tuple(pd.attr("Index")(ids, "dtype"_a = "object"),
                                                    nb::datetime_index_from_days(days)),
                                     "names"_a = py::make_tuple("order_book_id", "date"));
        py::object return_terms =
            nb::frame(cells, index, pd.attr("Index")(stored.terms(), "dtype"_a = "object"));

        const std::size_t n_classes = py::len(stored.classes());
        std::vector<double> weights(sector_days.size() * n_classes, 0.0), spreads(weights.size(), 0.0);
        std::vector<std::int64_t> sector_dates;
        for (std::size_t r = 0; r < sector_days.size(); ++r) {
            sector_dates.push_back(sector_days[r].first);
            if (!sector_days[r].second) continue;
            for (const StoredTriple::Class& c : stored.sectors(*sector_days[r].second)) {
                weights[r * n_classes + c.code] = c.weight;
                spreads[r * n_classes + c.code] = c.spread;
            }
        }
        py::object dates = nb::datetime_index_from_days(sector_dates, py::str("date"));
        py::object classes = pd.attr("Index")(stored.classes(), "dtype"_a = "object");
        py::tuple sectors =
            held_classes(nb::frame(weights, dates, classes), nb::frame(spreads, dates, classes));
        return py::make_tuple(return_terms, sectors[0], sectors[1]);
    }
};

// The rows of stored days as read: every record, by bond and day, and every
// day that holds sectors.
py::tuple stored_frames(const StoredTriple& stored) {
    stored.check_sectors();
    std::vector<const StoredTriple::Record*> records;
    for (const StoredTriple::Record& record : stored.records()) records.push_back(&record);
    // Days come in ascending order: a bond's records are in order of day.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto* a, const auto* b) { return a->bond < b->bond; });
    TripleRows rows;
    for (const StoredTriple::Record* record : records)
        rows.terms.push_back({record->id, stored.stored().days()[record->day], stored.figures(*record)});
    for (std::size_t i = 0; i < stored.stored().size(); ++i)
        if (stored.holds_sectors(i)) rows.sector_days.emplace_back(stored.stored().days()[i], i);
    return rows.frames(stored);
}

// The stored days that `filter` finds, and their triple where it was read
// from the documents' bytes: PyMongo's own collections hand them out so,
// read here without the driver decoding every element into Python objects.
// Documents not as a save writes them (and those of any other collection)
// are the driver's to decode and the documents' own reading to tell.
struct StoredRead {
    std::optional<nb::StoredDays> stored;
    std::optional<StoredTriple> triple;

    StoredRead(const py::object& collection, const py::object& benchmark, const py::dict& filter,
               const py::dict& projection, bool sectors_required) {
        py::object name = py::getattr(collection, "name", py::str(collection));
        if (!py::isinstance(collection, py::module_::import("pymongo.collection").attr("Collection"))) {
            stored.emplace(name, benchmark, collection.attr("find")(filter, projection));
            return;
        }
        py::object codec = collection.attr("codec_options");
        py::object raw = codec.attr("with_options")(
            "document_class"_a = py::module_::import("bson.raw_bson").attr("RawBSONDocument"));
        py::list bytes;
        std::vector<std::span<const std::uint8_t>> documents;
        for (py::handle document :
             collection.attr("with_options")("codec_options"_a = raw).attr("find")(filter, projection)) {
            bytes.append(document.attr("raw"));
            documents.push_back(bytes_of(bytes[bytes.size() - 1]));
        }
        std::optional<NativeDays> native = native_days(documents, return_term_columns(), sectors_required);
        if (!native) {
            stored.emplace(
                name, benchmark,
                py::module_::import("bson").attr("decode_all")(py::bytes("").attr("join")(bytes), codec));
            // The driver keeps one value of a key held twice: such a document is no save's.
            for (const auto& document : documents)
                if (const std::optional<bson::RepeatedKey> twice = bson::first_repeated_key(document))
                    stored->refuse_day(
                        raw_day(document),
                        (twice->field.empty() ? std::string("the document")
                                              : "a record of `" + std::string(twice->field) + "`") +
                            " holds `" + std::string(twice->key) + "` twice");
            return;
        }
        py::object datetime = nb::module_attr("datetime", "datetime");
        py::list dated;
        for (const NativeDays::Day& day : native->days) {
            const core::time::CivilDate c = core::time::civil_from_days(day.millis / kMillisPerDay);
            py::dict document;
            document["date"] = datetime(c.year, c.month, c.day);
            dated.append(document);
        }
        stored.emplace(name, benchmark, dated);
        triple.emplace(*stored, *native);
    }

    const StoredTriple& read(bool sectors_required) {
        if (!triple) triple.emplace(*stored, sectors_required);
        return *triple;
    }
};

}  // namespace

py::object get_index_attributions_from_cache(py::object collection, py::object benchmark,
                                             py::object start_date, py::object end_date) {
    require_collection(collection, "find");
    require_index_id(benchmark);
    py::object start = naive_datetime(start_date, "start_date"), end = naive_datetime(end_date, "end_date");
    py::dict projection;
    projection["_id"] = 0;
    StoredRead stored(collection, benchmark, span_filter(benchmark, start, end), projection, false);
    if (stored.stored->size() == 0)
        nb::raise_builtin(PyExc_KeyError,
                          "cache collection " +
                              std::string(py::repr(py::getattr(collection, "name", py::str(collection)))) +
                              " holds no day of " + std::string(py::str(benchmark)) + " from " +
                              std::string(py::str(start)) + " to " + std::string(py::str(end)));
    return stored_frames(stored.read(false));
}

py::object _find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                     py::object end_date) {
    require_collection(collection, "find");
    require_index_id(benchmark);
    py::object start = naive_datetime(start_date, "start_date"), end = naive_datetime(end_date, "end_date");
    py::dict projection;
    projection["date"] = 1;
    projection["_id"] = 0;
    const nb::StoredDays stored =
        stored_days(collection, benchmark, span_filter(benchmark, start, end), projection);
    if (stored.size() == 0) return py::make_tuple(start, end);
    const std::vector<std::int64_t> trading =
        nb::ascending_days(nb::ask("bond.get_trading_dates", start, end), "bond.get_trading_dates");
    std::vector<std::int64_t> misses, strays;
    std::set_difference(trading.begin(), trading.end(), stored.days().begin(), stored.days().end(),
                        std::back_inserter(misses));
    std::set_difference(stored.days().begin(), stored.days().end(), trading.begin(), trading.end(),
                        std::back_inserter(strays));
    // A copy, an import or a calendar corrected since the save: such a day is never read.
    if (!strays.empty()) {
        const bool one = strays.size() == 1;
        std::string text = "cache collection ";
        text += py::repr(py::getattr(collection, "name", py::str(collection)));
        text += " holds " + std::string(py::str(benchmark)) + " on ";
        text += one ? std::string("a day") : std::to_string(strays.size()) + " days";
        text += " the interbank calendar lacks (" + nb::day_text(strays.front());
        text += one ? std::string("), which is left out")
                    : " to " + nb::day_text(strays.back()) + "), which are left out";
        nb::module_attr("norvane.analysis.cache", "note")(text);
    }
    if (misses.empty()) return py::none();
    py::object ends = nb::datetime_index_from_days({misses.front(), misses.back()});
    return py::make_tuple(ends[py::int_(0)], ends[py::int_(1)]);
}

namespace {

// The index's holding over a request as the computation weighs it: the bonds
// of its weights, sorted, and for each its days whose return a weight of the
// close before earns (weights moved to the next listed date, the last to the
// next interbank trading day), at 0 or not.
struct IndexHolding {
    std::vector<py::object> bonds;
    // (bond, day) of every weight, and of those other than 0.
    std::set<std::pair<std::size_t, std::int64_t>> weighted, held;

    explicit IndexHolding(const py::object& weights) {
        py::object index = weights.attr("index");
        const std::vector<std::int64_t> listed =
            nb::day_numbers(index.attr("levels")[py::int_(1)], "weights");
        std::vector<std::int64_t> next(listed.begin() + 1, listed.end());
        if (!listed.empty())
            next.push_back(nb::day_numbers(
                py::make_tuple(nb::ask("bond.get_next_trading_date",
                                       nb::datetime_index_from_days({listed.back()})[py::int_(0)])),
                "bond.get_next_trading_date")[0]);
        const std::vector<std::int64_t> closes =
            nb::day_numbers(index.attr("get_level_values")(1), "weights");
        py::list ids(index.attr("get_level_values")(0).attr("tolist")());
        const nb::DoubleArray values = nb::series_numbers(weights, "weights");
        for (std::size_t r = 0; r < closes.size(); ++r) {
            if (bonds.empty() || !nb::equals(bonds.back(), ids[r])) bonds.push_back(ids[r]);
            const auto at = std::lower_bound(listed.begin(), listed.end(), closes[r]) - listed.begin();
            const std::pair<std::size_t, std::int64_t> row{bonds.size() - 1,
                                                           next[static_cast<std::size_t>(at)]};
            weighted.insert(row);
            if (values.data()[r] != 0.0) held.insert(row);
        }
    }
};

// The frames of a request as its computation gives them, from its stored
// days: a row for each bond of the index's holding over the request and each
// day where it has a record or a weight, 0.0 where it has no record, and the
// day after the request that the weights of its last close reach when it ends
// off the interbank calendar, all 0.0. A bond the index holds on a stored day
// without a record there is no day the computation gives.
py::tuple request_frames(const StoredTriple& stored, const IndexHolding& holding, std::int64_t last_day) {
    const nb::StoredDays& days = stored.stored();
    std::map<std::pair<std::string, std::int64_t>, const StoredTriple::Record*> record_of;
    for (const StoredTriple::Record& record : stored.records())
        record_of.emplace(std::pair(record.bond, days.days()[record.day]), &record);
    std::vector<std::int64_t> answered = days.days();
    std::optional<std::int64_t> after;
    for (const auto& [bond, day] : holding.weighted)
        if (day > last_day) after = day;
    if (after) answered.push_back(*after);

    TripleRows rows;
    for (std::size_t b = 0; b < holding.bonds.size(); ++b) {
        const std::string bond = holding.bonds[b].cast<std::string>();
        for (std::size_t i = 0; i < answered.size(); ++i) {
            const std::int64_t day = answered[i];
            const auto found = i < days.size() ? record_of.find({bond, day}) : record_of.end();
            if (found != record_of.end()) {
                rows.terms.push_back({holding.bonds[b], day, stored.figures(*found->second)});
            } else if (holding.weighted.contains({b, day})) {
                if (i < days.size() && holding.held.contains({b, day}))
                    days.refuse(i, "`attributions` holds no record of `" + bond +
                                       "`, which the index holds on the day");
                rows.terms.push_back({holding.bonds[b], day, nullptr});
            }
        }
    }
    // After the records the weights ask for: a missing one is told as such.
    stored.check_sectors();
    for (std::size_t i = 0; i < days.size(); ++i) rows.sector_days.emplace_back(days.days()[i], i);
    if (after) rows.sector_days.emplace_back(*after, std::nullopt);
    return rows.frames(stored);
}

}  // namespace

py::object get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    const nb::Door door("get_bond_index_attributions");
    if (door.reads()) {
        require_index_id(benchmark);
        nb::read_bond_index(benchmark, "benchmark", "get_bond_index_attributions");
    }
    py::object start_day, end_day;
    std::tie(start_day, end_day) = ordered_days(start_date, end_date, "get_bond_index_attributions");
    py::object database = nb::module_attr(kModule, "get_cache_mongo_database")();
    py::object calc = nb::module_attr(kModule, "calc_bond_index_attributions");
    if (database.is_none()) return calc(benchmark, start_day, end_day);
    py::object collection = database.attr("get_collection")(
        nb::module_attr(kModule, "MongoCollections").attr("BENCHMARK_BOND_FACTOR"));
    nb::CacheCall call(py::getattr(collection, "name", py::str(collection)), benchmark);
    py::object answer;  // the request computed whole, where it was
    const auto without_cache = [&] {
        call.finish();
        return answer ? answer : calc(benchmark, start_day, end_day);
    };
    py::object missed;
    if (!call.attempt("looking up the stored days", [&] {
            missed = nb::module_attr(kModule, "_find_cache_missed_period")(collection, benchmark, start_day,
                                                                           end_day);
        }))
        return without_cache();
    py::object start = start_day.attr("to_pydatetime")(), end = end_day.attr("to_pydatetime")();
    std::vector<std::int64_t> computed_span, saved;  // the days computed now; those of them saved
    if (nb::truthy(missed)) {
        py::tuple span = nb::unpacked(missed, 2, "The missed period");
        py::object first = span[0], last = span[1];
        py::object clock = nb::module_attr(kModule, "time").attr("time");
        py::object started = clock();
        py::object logger = context().attr("logger");
        logger.attr("info")(py::str("compute bond index factor: ") + py::str(benchmark) + py::str(" at ") +
                            py::str(first) + py::str(" - ") + py::str(last));
        py::tuple computed =
            nb::unpacked(calc(benchmark, first, last), 3, "The result of calc_bond_index_attributions");
        if (nb::equals(first, start) && nb::equals(last, end)) answer = computed;
        computed_span = nb::day_numbers(py::make_tuple(first, last), "The missed period");
        // Only the computed span is saved: a day after it (reached when the
        // span ends on no interbank trading day) holds weights without terms.
        py::list kept;
        for (py::handle frame : computed) {
            py::object days =
                nb::pd().attr("DatetimeIndex")(date_level(py::reinterpret_borrow<py::object>(frame)));
            py::object inside =
                days.attr("__ge__")(nb::timestamp(first)) & days.attr("__le__")(nb::timestamp(last));
            kept.append(frame[inside]);
            const std::vector<std::int64_t> held = nb::ascending_days(days[inside], "dates");
            saved.insert(saved.end(), held.begin(), held.end());
        }
        std::sort(saved.begin(), saved.end());
        // Two runs that miss the same days must not both insert them.
        if (!saved.empty() && (!call.attempt("making sure of its unique key", [&] {
                nb::module_attr("norvane.analysis.cache", "ensure_unique_key")(collection);
            }) || !call.attempt("saving the computed days", [&] {
                nb::module_attr(kModule, "save_bond_index_attributions")(collection, benchmark, kept[0],
                                                                         kept[1], kept[2]);
            })))
            return without_cache();
        py::object spend = nb::builtin("round")(clock() - started, 3);
        logger.attr("info")(py::str("finish bond index factor: ") + py::str(first) + py::str(" - ") +
                            py::str(last) + py::str(", spend ") + py::str(spend) + py::str(" s"));
    }
    // Only the request's interbank trading days are read. Every one stored at
    // the lookup or saved since must come back; a day computed now without a
    // document need not.
    const std::vector<std::int64_t> trading =
        nb::ascending_days(nb::ask("bond.get_trading_dates", start, end), "bond.get_trading_dates");
    std::vector<std::int64_t> unsaved;
    if (!computed_span.empty())
        for (std::int64_t day : trading)
            if (day >= computed_span.front() && day <= computed_span.back() &&
                !std::binary_search(saved.begin(), saved.end(), day))
                unsaved.push_back(day);
    const IndexHolding holding(index_weights(benchmark, start_day, end_day));
    py::dict projection, in;
    projection["_id"] = 0;
    in["$in"] = nb::datetime_index_from_days(trading).attr("to_pydatetime")().attr("tolist")();
    std::optional<StoredRead> stored;
    py::object frames;
    if (!call.attempt(
            "reading back the days",
            [&] { stored.emplace(collection, benchmark, stored_filter(benchmark, in), projection, true); }) ||
        nb::lost_days(call, trading, stored->stored->days(), unsaved) ||
        !call.attempt("reading back the days", [&] {
            frames = request_frames(stored->read(true), holding,
                                    core::time::day_of_nanos(end_day.attr("value").cast<std::int64_t>()));
        }))
        return without_cache();
    call.finish();
    return frames;
}

}  // namespace norvane::bond_factor
