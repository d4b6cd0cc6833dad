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
#include <unordered_map>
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

// A name the module imports, read from the module when it holds it (callers
// patch it there), otherwise from where it is defined.
py::object imported(const char* name, const char* home) {
    py::module_ m = nb::module(kModule);
    if (py::hasattr(m, name)) return m.attr(name);
    return nb::module_attr(home, name);
}

py::object context() {
    return imported("analysis_context", "norvane.analysis.context");
}

// The index id reaches a MongoDB filter: a dict there would act as a query operator.
void require_index_id(py::handle benchmark) {
    if (benchmark.is_none())
        throw py::type_error("Argument 'benchmark' has incorrect type (expected str, got NoneType)");
    nb::require_text(benchmark, "benchmark");
}

std::vector<std::int64_t> unique_days(py::handle dates, const char* name) {
    std::vector<std::int64_t> days =
        nb::day_numbers(nb::pd().attr("DatetimeIndex")(dates).attr("unique")(), name);
    std::sort(days.begin(), days.end());
    return days;
}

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
    if (py::len(missing) > 0)
        nb::raise_builtin_arg(PyExc_KeyError, py::str(missing.attr("tolist")()) + py::str(" not in index"));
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
        py::tuple halves = py::tuple(label.attr("split")("-", 1));
        if (py::len(halves) != 2)
            nb::raise_builtin(PyExc_ValueError, "not enough values to unpack (expected 2, got " +
                                                    std::to_string(py::len(halves)) + ")");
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
        [](py::handle x) {
            return imported("credit_sector_score", "norvane.analysis.ratingrank")(x["classification"]);
        },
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
    py::object ctx = context();
    py::object dates = daily_returns.attr("index");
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
        py::tuple side =
            nb::module_attr(kModule, "daily_holding_factor_attribution")(daily_weights, start_date, end_date);
        portfolio_terms = side[0];
        portfolio_sector_weights = side[1];
        portfolio_sector_spread_returns = side[2];
        krd_duration = side[3];
    }

    ctx.attr("report_progress")("基准分析");
    py::object benchmark_daily_returns, benchmark_terms = py::none(), benchmark_sector_weights,
                                        benchmark_sector_spread_returns;
    if (benchmark.is_none()) {
        benchmark_daily_returns = pd.attr("Series")(0.0, "index"_a = dates);
        benchmark_sector_weights = zero_frame();
        benchmark_sector_spread_returns = benchmark_sector_weights.attr("copy")();
    } else {
        require_index_id(benchmark);
        benchmark_daily_returns =
            imported("get_benchmark_daily_return", "norvane.analysis.benchmark")("index", benchmark, dates);
        py::tuple side =
            nb::module_attr(kModule, "get_bond_index_attributions")(benchmark, start_date, end_date);
        benchmark_terms = side[0];
        benchmark_sector_weights = side[1];
        benchmark_sector_spread_returns = side[2];
    }

    ctx.attr("report_progress")("利差分解");
    py::object zero_returns = pd.attr("Series")(0.0, "index"_a = dates);
    py::object linking_coef = imported("linking_coef", "norvane.analysis.linking");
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

    py::tuple split = imported("calc_tiltpick_attribution", "norvane.analysis.tiltpick")(
        portfolio_sector_weights, portfolio_sector_spread_returns, benchmark_sector_weights,
        benchmark_sector_spread_returns, extended_linking(portfolio_linking, uncovered, all_dated),
        extended_linking(benchmark_linking, uncovered, all_dated));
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
        py::object daily = benchmark_terms.attr("groupby")("level"_a = "date").attr("sum")();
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
    if (nb::truthy(ctx)) return body(daily_weights, daily_returns, benchmark, leverage_ratio);
    py::object run = ctx.attr("do")("progress_count"_a = 4, "name"_a = "bond_factor_analysis");
    py::object kind = py::type::of(run);
    py::object exit = kind.attr("__exit__");
    kind.attr("__enter__")(run);
    py::object result;
    try {
        result = body(daily_weights, daily_returns, benchmark, leverage_ratio);
    } catch (py::error_already_set& e) {
        const auto or_none = [](const py::object& o) { return o ? o : py::object(py::none()); };
        if (nb::truthy(exit(run, or_none(e.type()), or_none(e.value()), or_none(e.trace()))))
            return py::none();
        throw;
    }
    exit(run, py::none(), py::none(), py::none());
    return result;
}

namespace {

// ---- the bond-index store --------------------------------------------------------------

py::object naive_datetime(py::handle value) {
    return nb::pd().attr("Timestamp")(value).attr("to_pydatetime")();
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

}  // namespace

py::object calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    py::object pd = nb::pd();
    py::object pre_start = nb::client_fn("bond.get_previous_trading_date")(start_date);
    py::object pre_end = nb::client_fn("bond.get_previous_trading_date")(end_date);
    py::object dates = pd.attr("to_datetime")(nb::client_fn("bond.get_trading_dates")(pre_start, pre_end));
    dates = pd.attr("DatetimeIndex")(dates);
    py::object basketmix = py::hasattr(nb::module(kModule), "basketmix")
                               ? py::object(nb::module_attr(kModule, "basketmix"))
                               : py::object(nb::module("norvane.marketdata.basketmix"));
    py::object frame = basketmix.attr("get_bond_index_weight")(benchmark, dates);
    py::object weights = frame.attr("stack")().attr("swaplevel")();
    weights.attr("sort_index")("inplace"_a = true);
    py::tuple side =
        nb::module_attr(kModule, "daily_holding_factor_attribution")(weights, start_date, end_date);
    return py::make_tuple(side[0], side[1], side[2]);
}

namespace {

// Saved frames' rows as records, grouped into one document per date in the
// order the dates are first met.
struct Documents {
    std::vector<std::int64_t> order;
    std::unordered_map<std::int64_t, std::size_t> at;
    std::vector<std::array<py::object, 3>> arrays;
    std::vector<py::object> dates;

    void add(const py::object& frame, std::size_t field) {
        py::object pd = nb::pd();
        py::object index = frame.attr("index");
        py::list names(index.attr("names"));
        py::object date_name = py::str("date");
        std::size_t date_at = names.size();
        for (std::size_t l = 0; l < names.size(); ++l)
            if (date_at == names.size() && nb::equals(names[l], date_name)) date_at = l;
        if (date_at == names.size()) nb::raise_builtin_arg(PyExc_KeyError, date_name);
        std::vector<py::list> levels;
        for (py::handle n : names) levels.emplace_back(index.attr("get_level_values")(n).attr("tolist")());
        const std::vector<std::int64_t> stamps =
            nb::int64s(pd.attr("DatetimeIndex")(index.attr("get_level_values")(date_at)).attr("asi8"));
        const nb::DoubleArray cells = nb::as_doubles(frame.attr("to_numpy")("dtype"_a = "float64"));
        py::list columns(frame.attr("columns"));
        const std::size_t cols = py::len(columns);
        std::unordered_map<std::int64_t, py::object> moments;
        for (std::size_t r = 0; r < stamps.size(); ++r) {
            auto found = moments.find(stamps[r]);
            if (found == moments.end())
                found = moments.emplace(stamps[r], naive_datetime(py::int_(stamps[r]))).first;
            py::dict record;
            for (std::size_t l = 0; l < names.size(); ++l) {
                PyObject* value = l == date_at ? found->second.ptr() : PyList_GET_ITEM(levels[l].ptr(), r);
                if (PyDict_SetItem(record.ptr(), PyList_GET_ITEM(names.ptr(), l), value) != 0)
                    throw py::error_already_set();
            }
            for (std::size_t j = 0; j < cols; ++j) {
                py::object x =
                    py::reinterpret_steal<py::object>(PyFloat_FromDouble(cells.data()[r * cols + j]));
                if (!x || PyDict_SetItem(record.ptr(), PyList_GET_ITEM(columns.ptr(), j), x.ptr()) != 0)
                    throw py::error_already_set();
            }
            auto doc = at.find(stamps[r]);
            if (doc == at.end()) {
                doc = at.emplace(stamps[r], order.size()).first;
                order.push_back(stamps[r]);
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
    Documents documents;
    documents.add(return_terms, 0);
    documents.add(sector_weights, 1);
    documents.add(sector_spread_returns, 2);
    py::object replace_one = py::module_::import("pymongo").attr("ReplaceOne");
    py::list requests;
    for (std::size_t i = 0; i < documents.order.size(); ++i) {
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

// Records of one stored array, as columns in the order their keys are first met.
struct Records {
    bool by_bond;
    double absent;                // for a key a record lacks
    py::list ids, keys, moments;  // moments: each distinct date once
    py::dict code_of, moment_of;
    std::vector<std::int64_t> date_codes;
    std::vector<std::vector<double>> columns;
    std::size_t rows = 0;

    Records(bool by_bond, double absent) : by_bond(by_bond), absent(absent) {}

    static bool is(PyObject* key, const char* name) {
        return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
    }

    void add(py::handle record) {
        if (!PyDict_Check(record.ptr())) throw py::type_error("a stored record is not a document");
        std::vector<char> seen(columns.size(), 0);
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        bool dated = false, identified = false;
        while (PyDict_Next(record.ptr(), &pos, &key, &value)) {
            if (is(key, "date")) {
                PyObject* code = PyDict_GetItemWithError(moment_of.ptr(), value);
                if (!code && PyErr_Occurred()) throw py::error_already_set();
                if (code) {
                    date_codes.push_back(PyLong_AsLongLong(code));
                } else {
                    date_codes.push_back(static_cast<std::int64_t>(py::len(moments)));
                    moment_of[py::handle(value)] = py::int_(date_codes.back());
                    moments.append(py::handle(value));
                }
                dated = true;
                continue;
            }
            if (by_bond && is(key, "order_book_id")) {
                ids.append(py::handle(value));
                identified = true;
                continue;
            }
            PyObject* found = PyDict_GetItemWithError(code_of.ptr(), key);
            if (!found && PyErr_Occurred()) throw py::error_already_set();
            std::size_t code;
            if (found) {
                code = PyLong_AsSize_t(found);
            } else {
                code = columns.size();
                code_of[py::handle(key)] = py::int_(code);
                keys.append(py::handle(key));
                columns.emplace_back(rows, absent);
                seen.push_back(0);
            }
            double x = std::numeric_limits<double>::quiet_NaN();
            if (value != Py_None) {
                x = PyFloat_AsDouble(value);
                if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            }
            columns[code].push_back(x);
            seen[code] = 1;
        }
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!seen[c]) columns[c].push_back(absent);
        if (!dated) date_codes.push_back(-1);
        if (by_bond && !identified) ids.append(py::none());
        ++rows;
    }

    py::object frame() const {
        py::object pd = nb::pd();
        std::vector<double> cells(rows * columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (std::size_t r = 0; r < rows; ++r) cells[r * columns.size() + c] = columns[c][r];
        py::object days = pd.attr("DatetimeIndex")(moments).attr("append")(
            pd.attr("DatetimeIndex")(py::make_tuple(py::none())));
        days = days.attr("take")(nb::int64_array(date_codes)).attr("rename")("date");
        py::object index = days;
        if (by_bond)
            index = pd.attr("MultiIndex")
                        .attr("from_arrays")(py::make_tuple(ids, days),
                                             "names"_a = py::make_tuple("order_book_id", "date"));
        return nb::frame(cells, index, pd.attr("Index")(keys, "dtype"_a = "object"));
    }
};

}  // namespace

py::object get_index_attributions_from_cache(py::object collection, py::object benchmark,
                                             py::object start_date, py::object end_date) {
    require_index_id(benchmark);
    py::dict projection;
    projection["_id"] = 0;
    py::object cursor = collection.attr("find")(
        stored_days_filter(benchmark, naive_datetime(start_date), naive_datetime(end_date)), projection);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A class the index did not hold on a day has no key in that day's
    // document: it held no weight and earned nothing there.
    std::array<Records, 3> records{Records(true, nan), Records(false, 0.0), Records(false, 0.0)};
    std::size_t documents = 0;
    for (py::handle doc : cursor) {
        ++documents;
        py::dict d = py::reinterpret_borrow<py::dict>(doc);
        for (std::size_t f = 0; f < kStoredArrays.size(); ++f)
            if (d.contains(kStoredArrays[f]))
                for (py::handle record : d[kStoredArrays[f]]) records[f].add(record);
    }
    if (records[0].rows == 0)
        nb::raise_builtin_arg(PyExc_KeyError,
                              py::str("None of ['order_book_id', 'date'] are in the columns"));
    return py::make_tuple(records[0].frame(), records[1].frame(), records[2].frame());
}

py::object _find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                     py::object end_date) {
    require_index_id(benchmark);
    py::object pd = nb::pd();
    py::object start = naive_datetime(start_date);
    py::object end = naive_datetime(end_date);
    py::dict projection;
    projection["date"] = 1;
    projection["_id"] = 0;
    py::set stored;
    for (py::handle doc : collection.attr("find")(stored_days_filter(benchmark, start, end), projection))
        stored.add(doc["date"]);
    if (py::len(stored) == 0) return py::make_tuple(start, end);
    py::object dates = pd.attr("to_datetime")(nb::client_fn("bond.get_trading_dates")(start, end));
    py::object misses = dates.attr("difference")(pd.attr("to_datetime")(py::list(stored)));
    if (py::len(misses) == 0) return py::none();
    return py::make_tuple(misses.attr("min")(), misses.attr("max")());
}

py::object get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    require_index_id(benchmark);
    py::object database = imported("get_cache_mongo_database", "norvane.analysis.cache")();
    if (database.is_none())
        return nb::module_attr(kModule, "calc_bond_index_attributions")(benchmark, start_date, end_date);
    py::object collection = database.attr("get_collection")(
        imported("MongoCollections", "norvane.const").attr("BENCHMARK_BOND_FACTOR"));
    py::object missed =
        nb::module_attr(kModule, "_find_cache_missed_period")(collection, benchmark, start_date, end_date);
    if (nb::truthy(missed)) {
        py::object first = missed[py::int_(0)], last = missed[py::int_(1)];
        py::object clock = py::module_::import("time").attr("time");
        py::object started = clock();
        py::object logger = context().attr("logger");
        logger.attr("info")(py::str("compute bond index factor: ") + py::str(benchmark) + py::str(" at ") +
                            py::str(first) + py::str(" - ") + py::str(last));
        py::tuple computed = nb::module_attr(kModule, "calc_bond_index_attributions")(benchmark, first, last);
        // Only the computed span is saved: a day after it (reached when the
        // span ends on no interbank trading day) holds weights without terms.
        py::list kept;
        for (py::handle frame : computed) {
            py::object days =
                nb::pd().attr("DatetimeIndex")(date_level(py::reinterpret_borrow<py::object>(frame)));
            py::object inside = days.attr("__ge__")(nb::pd().attr("Timestamp")(first)) &
                                days.attr("__le__")(nb::pd().attr("Timestamp")(last));
            kept.append(frame[inside]);
        }
        nb::module_attr(kModule, "save_bond_index_attributions")(collection, benchmark, kept[0], kept[1],
                                                                 kept[2]);
        py::object spend = nb::builtin("round")(clock() - started, 3);
        logger.attr("info")(py::str("finish bond index factor: ") + py::str(first) + py::str(" - ") +
                            py::str(last) + py::str(", spend ") + py::str(spend) + py::str(" s"));
    }
    return nb::module_attr(kModule, "get_index_attributions_from_cache")(collection, benchmark, start_date,
                                                                         end_date);
}

}  // namespace norvane::bond_factor
