// Bond factor driver of norvane.analysis.bond_factor.attribution: the
// multi-period entry with its report, and the MongoDB store of bond-index
// daily attributions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/attribution/holding.hpp"
#include "core/attribution/leverage.hpp"
#include "core/linking.hpp"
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
void require_leverage(const py::object& leverage_ratio) {
    if (leverage_ratio.is_none()) return;
    if (!py::isinstance(leverage_ratio, nb::pd().attr("Series"))) {
        nb::require_number(leverage_ratio, "Argument 'leverage_ratio', unless None or a pandas Series,");
        return;
    }
    nb::require_series_of_numbers(leverage_ratio, "leverage_ratio");
    nb::read_dated(leverage_ratio, "leverage_ratio", nb::Days::request);
}

std::vector<std::int64_t> unique_days(py::handle dates, const char* name) {
    std::vector<std::int64_t> days =
        nb::day_numbers(nb::pd().attr("DatetimeIndex")(dates).attr("unique")(), name);
    std::sort(days.begin(), days.end());
    return days;
}

}  // namespace

void require_bond_weights(py::handle weights, const char* name) {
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
    nb::day_numbers(index.attr("get_level_values")(1), name);
    nb::refuse_unusable_weights(weights, name);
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
            unique_days(nb::client_fn("bond.get_trading_dates")(after, until), "dates");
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
        previous.append(nb::client_fn("bond.get_previous_trading_date")(label));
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
    py::object table = nb::client_fn("bond.get_basic_info")(bond_list, "fields"_a = "abbrev_symbol");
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

}  // namespace

py::object _multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns,
                                                py::object benchmark, py::object leverage_ratio) {
    py::object pd = nb::pd();
    nb::require_series_of_numbers(daily_returns, "daily_returns");
    nb::read_dated(daily_returns, "daily_returns", nb::Days::period);
    py::object dates = nb::as_dates(daily_returns.attr("index"), "daily_returns", true);
    if (!daily_weights.is_none()) {
        require_bond_weights(daily_weights, "daily_weights");
        nb::read_held(daily_weights, "daily_weights");
        require_leverage(leverage_ratio);
    }
    nb::require_text(benchmark, "benchmark");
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
        daily_weights.attr("sort_index")("inplace"_a = true);
        if (!leverage_ratio.is_none()) daily_weights = leveraged_weights(daily_weights, leverage_ratio);
        py::tuple side = nb::unpacked(
            nb::module_attr(kModule, "daily_holding_factor_attribution")(daily_weights, start_date, end_date),
            4, "The result of daily_holding_factor_attribution");
        portfolio_terms = side[0];
        portfolio_sector_weights = side[1];
        portfolio_sector_spread_returns = side[2];
        krd_duration = side[3];
        if (py::len(dates) > 1) {
            // Raw weights: the close of each date earns the next date.
            const py::slice closes(std::nullopt, -1, std::nullopt), earning(1, std::nullopt, std::nullopt);
            nb::warn_unweighted_dates(daily_weights, dates[closes], "multiperiod_bond_factor_attribution",
                                      "daily_weights", dates[earning]);
        }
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

py::dict stored_days_filter(const py::object& benchmark, const py::object& start, const py::object& end) {
    py::dict span;
    span["$gte"] = start;
    span["$lte"] = end;
    py::dict filter;
    filter["order_book_id"] = benchmark;
    filter["date"] = span;
    return filter;
}

// The stored documents of an index within the bounds, checked as they arrive.
nb::StoredDays stored_days(const py::object& collection, const py::object& benchmark, py::handle start_date,
                           py::handle end_date, const py::dict& projection) {
    py::object found =
        collection.attr("find")(stored_days_filter(benchmark, naive_datetime(start_date, "start_date"),
                                                   naive_datetime(end_date, "end_date")),
                                projection);
    return nb::StoredDays(py::getattr(collection, "name", py::str(collection)), benchmark, found);
}

}  // namespace

py::object calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    require_index_id(benchmark);
    std::tie(start_date, end_date) = ordered_days(start_date, end_date, "calc_bond_index_attributions");
    py::object pd = nb::pd();
    py::object pre_start = nb::client_fn("bond.get_previous_trading_date")(start_date);
    py::object pre_end = nb::client_fn("bond.get_previous_trading_date")(end_date);
    py::object dates = pd.attr("to_datetime")(nb::client_fn("bond.get_trading_dates")(pre_start, pre_end));
    dates = pd.attr("DatetimeIndex")(dates);
    py::object frame = nb::module_attr(kModule, "basketmix").attr("get_bond_index_weight")(benchmark, dates);
    py::object weights = frame.attr("stack")().attr("swaplevel")();
    weights.attr("sort_index")("inplace"_a = true);
    py::tuple side = nb::unpacked(
        nb::module_attr(kModule, "daily_holding_factor_attribution")(weights, start_date, end_date), 4,
        "The result of daily_holding_factor_attribution");
    return py::make_tuple(side[0], side[1], side[2]);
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
    nb::read_held(return_terms, "return_terms", nb::Days::each);
    nb::read_dated(sector_weights, "sector_weights", nb::Days::once);
    nb::read_dated(sector_spread_returns, "sector_spread_returns", nb::Days::once);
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

// One stored array of every day read back as a frame: a row per record, a
// column per field in the order first met. The records of a day carry its
// date, and a bond's terms (`by_bond`) its id, once a day.
class StoredFrame {
  public:
    StoredFrame(const nb::StoredDays& stored, const char* field, bool by_bond, double absent)
        : stored_(stored), field_(field), by_bond_(by_bond), absent_(absent) {}

    void add_day(std::size_t i) {
        py::list records = stored_.records(i, field_);
        if (!by_bond_ && records.size() > 1)
            stored_.refuse(i, std::string("`") + field_ + "` holds " + std::to_string(records.size()) +
                                  " records of the day");
        py::object date = stored_.field(i, "date");
        py::set ids;  // the bonds of the day met so far
        for (py::handle record : records) {
            add_record(i, record, date, ids);
            days_.push_back(stored_.days()[i]);
        }
    }

    py::object frame() const {
        py::object pd = nb::pd();
        const std::size_t rows = days_.size(), cols = columns_.size();
        std::vector<double> cells(rows * cols);
        for (std::size_t c = 0; c < cols; ++c)
            for (std::size_t r = 0; r < rows; ++r) cells[r * cols + c] = columns_[c][r];
        py::object index = nb::datetime_index_from_days(days_, py::str("date"));
        if (by_bond_)
            index = pd.attr("MultiIndex")
                        .attr("from_arrays")(py::make_tuple(ids_, index),
                                             "names"_a = py::make_tuple("order_book_id", "date"));
        return nb::frame(cells, index, pd.attr("Index")(keys_, "dtype"_a = "object"));
    }

  private:
    static bool is(PyObject* key, const char* name) {
        return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
    }

    void add_record(std::size_t i, py::handle record, const py::object& date, const py::set& ids) {
        std::vector<char> seen(columns_.size(), 0);
        bool dated = false, identified = false;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(record.ptr(), &pos, &key, &value)) {
            if (is(key, "date")) {
                const int same = PyObject_RichCompareBool(value, date.ptr(), Py_EQ);
                if (same < 0) throw py::error_already_set();
                if (!same)
                    stored_.refuse(i, std::string("a record of `") + field_ + "` is dated " +
                                          std::string(py::str(py::handle(value))));
                dated = true;
                continue;
            }
            if (by_bond_ && is(key, "order_book_id")) {
                if (!PyUnicode_CheckExact(value))
                    stored_.refuse(i,
                                   std::string("a record of `") + field_ + "` has no `order_book_id` text");
                const int met = PySet_Contains(ids.ptr(), value);
                if (met < 0) throw py::error_already_set();
                if (met)
                    stored_.refuse(i, "`" + std::string(py::str(py::handle(value))) + "` appears twice in `" +
                                          field_ + "`");
                if (PySet_Add(ids.ptr(), value) != 0 || PyList_Append(ids_.ptr(), value) != 0)
                    throw py::error_already_set();
                identified = true;
                continue;
            }
            PyObject* found = PyDict_GetItemWithError(code_of_.ptr(), key);
            if (!found && PyErr_Occurred()) throw py::error_already_set();
            std::size_t code;
            if (found) {
                code = PyLong_AsSize_t(found);
            } else {
                code = columns_.size();
                code_of_[py::handle(key)] = py::int_(code);
                keys_.append(py::handle(key));
                columns_.emplace_back(days_.size(), absent_);
                seen.push_back(0);
            }
            const double x = PyFloat_CheckExact(value)
                                 ? PyFloat_AS_DOUBLE(value)
                                 : stored_.number(i, value,
                                                  std::string("`") + std::string(py::str(key)) +
                                                      "` of a record of `" + field_ + "`");
            columns_[code].push_back(x);
            seen[code] = 1;
        }
        if (!dated) stored_.refuse(i, std::string("a record of `") + field_ + "` has no `date`");
        if (by_bond_ && !identified)
            stored_.refuse(i, std::string("a record of `") + field_ + "` has no `order_book_id` text");
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (!seen[c]) columns_[c].push_back(absent_);
    }

    const nb::StoredDays& stored_;
    const char* field_;
    bool by_bond_;
    double absent_;  // for a field a record lacks
    std::vector<std::int64_t> days_;
    py::list ids_, keys_;
    py::dict code_of_;
    std::vector<std::vector<double>> columns_;
};

}  // namespace

py::object get_index_attributions_from_cache(py::object collection, py::object benchmark,
                                             py::object start_date, py::object end_date) {
    require_collection(collection, "find");
    require_index_id(benchmark);
    py::dict projection;
    projection["_id"] = 0;
    const nb::StoredDays stored = stored_days(collection, benchmark, start_date, end_date, projection);
    if (stored.size() == 0)
        nb::raise_builtin(PyExc_KeyError,
                          "cache collection " +
                              std::string(py::repr(py::getattr(collection, "name", py::str(collection)))) +
                              " holds no day of " + std::string(py::str(benchmark)) + " from " +
                              std::string(py::str(naive_datetime(start_date, "start_date"))) + " to " +
                              std::string(py::str(naive_datetime(end_date, "end_date"))));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A class the index did not hold on a day has no key in that day's
    // document: it held no weight and earned nothing there.
    StoredFrame terms(stored, "attributions", true, nan), weights(stored, "sector_weights", false, 0.0),
        spreads(stored, "sector_spread_returns", false, 0.0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        terms.add_day(i);
        // A day saved from terms alone holds no classes.
        if (stored.holds(i, "sector_weights")) weights.add_day(i);
        if (stored.holds(i, "sector_spread_returns")) spreads.add_day(i);
    }
    return py::make_tuple(terms.frame(), weights.frame(), spreads.frame());
}

py::object _find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                     py::object end_date) {
    require_collection(collection, "find");
    require_index_id(benchmark);
    py::dict projection;
    projection["date"] = 1;
    projection["_id"] = 0;
    const nb::StoredDays stored = stored_days(collection, benchmark, start_date, end_date, projection);
    py::object start = naive_datetime(start_date, "start_date"), end = naive_datetime(end_date, "end_date");
    if (stored.size() == 0) return py::make_tuple(start, end);
    const std::vector<std::int64_t> trading =
        nb::day_numbers(nb::client_fn("bond.get_trading_dates")(start, end), "bond.get_trading_dates");
    std::vector<std::int64_t> misses;
    for (std::int64_t day : trading)
        if (!std::binary_search(stored.days().begin(), stored.days().end(), day)) misses.push_back(day);
    if (misses.empty()) return py::none();
    std::sort(misses.begin(), misses.end());
    py::object ends = nb::datetime_index_from_days({misses.front(), misses.back()});
    return py::make_tuple(ends[py::int_(0)], ends[py::int_(1)]);
}

namespace {

// The days of a frame's date level (or index), ascending and each once.
std::vector<std::int64_t> days_held(const py::object& frame) {
    return nb::ascending_days(nb::pd().attr("DatetimeIndex")(date_level(frame)), "dates");
}

}  // namespace

py::object get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    require_index_id(benchmark);
    ordered_days(start_date, end_date, "get_bond_index_attributions");
    py::object database = nb::module_attr(kModule, "get_cache_mongo_database")();
    py::object calc = nb::module_attr(kModule, "calc_bond_index_attributions");
    if (database.is_none()) return calc(benchmark, start_date, end_date);
    py::object collection = database.attr("get_collection")(
        nb::module_attr(kModule, "MongoCollections").attr("BENCHMARK_BOND_FACTOR"));
    nb::CacheCall call(py::getattr(collection, "name", py::str(collection)), benchmark);
    py::object answer;  // the request computed whole, where it was
    const auto without_cache = [&] {
        call.finish();
        return answer ? answer : calc(benchmark, start_date, end_date);
    };
    py::object missed;
    if (!call.attempt("looking up the stored days", [&] {
            missed = nb::module_attr(kModule, "_find_cache_missed_period")(collection, benchmark, start_date,
                                                                           end_date);
        }))
        return without_cache();
    py::object start = naive_datetime(start_date, "start_date"), end = naive_datetime(end_date, "end_date");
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
            const std::vector<std::int64_t> held = days_held(kept[kept.size() - 1]);
            saved.insert(saved.end(), held.begin(), held.end());
        }
        std::sort(saved.begin(), saved.end());
        // Two runs that miss the same days must not both insert them.
        if (!call.attempt(
                "making sure of its unique key",
                [&] { nb::module_attr("norvane.analysis.cache", "ensure_unique_key")(collection); }) ||
            !call.attempt("saving the computed days", [&] {
                nb::module_attr(kModule, "save_bond_index_attributions")(collection, benchmark, kept[0],
                                                                         kept[1], kept[2]);
            }))
            return without_cache();
        py::object spend = nb::builtin("round")(clock() - started, 3);
        logger.attr("info")(py::str("finish bond index factor: ") + py::str(first) + py::str(" - ") +
                            py::str(last) + py::str(", spend ") + py::str(spend) + py::str(" s"));
    }
    // Every trading day of the request stored at the lookup or saved since must
    // come back; a day computed now without a document need not.
    const std::vector<std::int64_t> trading =
        nb::ascending_days(nb::client_fn("bond.get_trading_dates")(start, end), "bond.get_trading_dates");
    std::vector<std::int64_t> unsaved;
    if (!computed_span.empty())
        for (std::int64_t day : trading)
            if (day >= computed_span.front() && day <= computed_span.back() &&
                !std::binary_search(saved.begin(), saved.end(), day))
                unsaved.push_back(day);
    py::object stored;
    if (!call.attempt("reading back the days",
                      [&] {
                          try {
                              stored = nb::module_attr(kModule, "get_index_attributions_from_cache")(
                                  collection, benchmark, start_date, end_date);
                          } catch (py::error_already_set& e) {
                              // No day read back at all is a loss too, where one was stored.
                              if (!e.matches(PyExc_KeyError) || !nb::lost_days(call, trading, {}, unsaved))
                                  throw;
                          }
                      }) ||
        !stored || nb::lost_days(call, trading, days_held(stored[py::int_(0)]), unsaved))
        return without_cache();
    call.finish();
    return stored;
}

}  // namespace norvane::bond_factor
