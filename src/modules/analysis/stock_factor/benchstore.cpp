// Daily factor exposures, industry weights and industry returns of a stock
// index, served from a MongoDB store of one document per index and date so
// that each date is computed once per factor model.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "benchstore_doc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/zero_holding.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = benchstore_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kModule = "norvane.analysis.stock_factor.benchstore";
constexpr const char* kCountryFactor = "comovement";

py::object member(const char* owner, const char* name) {
    return nb::module_attr(kModule, owner).attr(name);
}

// ---- computation -------------------------------------------------------------

py::tuple stock_rows(const py::object& holdings, const py::object& dates) {
    py::object key =
        py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                       py::slice(py::none(), py::none(), py::none()), nb::asset_type(kModule, "STOCK"));
    py::object weight = holdings[py::str("weight")], ret = holdings[py::str("return")];
    // Only a level without stocks means an index without stocks.
    try {
        py::object weights = weight.attr("loc")[key];
        py::object returns = ret.attr("loc")[key];
        return py::make_tuple(weights, returns);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return nb::zero_stock_holding(dates);
    }
}

py::tuple _get_stock_index_factor_and_rtn_impl(py::object order_book_id, py::object dates, py::object model) {
    const nb::Door door("_get_stock_index_factor_and_rtn_impl");
    py::object days = dates;
    if (door.reads()) {
        nb::require_given_text(order_book_id, "order_book_id", PyExc_AttributeError);
        nb::read_model(model, "model");
        // Each date is held at the weights of the one before it: they ascend.
        days = nb::read_days(dates, "dates", nb::Days::period);
    }
    // The index is held over each date at the weights of the trading day before it.
    py::object weight_dates = nb::module_attr(kModule, "shift1_by_trading_date")(days, "right"_a = false);
    py::object weights = nb::module_attr(kModule, "get_benchmark_weights")(member("BenchmarkType", "INDEX"),
                                                                           order_book_id, weight_dates);
    py::object holdings = nb::module_attr(kModule, "prepare_virtual_holding")(weights);
    py::tuple stocks = stock_rows(holdings, days);
    py::object result = nb::module_attr(kModule, "factor_equity_daily_attribution")(
        stocks[0], stocks[1], "dates"_a = days, "model"_a = model);
    py::object exposure = result[py::str("exposure")];
    if (nb::truthy(nb::module_attr(kModule, "is_debug_on")()))
        nb::module_attr(kModule, "assert_every_element_equal")(exposure[py::str(kCountryFactor)], 1.0);
    exposure[py::str(kCountryFactor)] = exposure[py::str(kCountryFactor)].attr("round")(1);
    py::tuple frames =
        py::make_tuple(exposure, result[py::str("industry_exposure")], result[py::str("industry_returns")]);
    // Any other sequence of dates than an index gives the rows the name "date".
    if (!py::isinstance(dates, nb::pd().attr("Index")))
        for (py::handle frame : frames) frame.attr("index") = frame.attr("index").attr("rename")("date");
    return frames;
}

// ---- store -------------------------------------------------------------------

py::dict projection() {
    py::dict p;
    p["_id"] = 0;
    p["date"] = 1;
    p["returns"] = 1;
    p["factors"] = 1;
    p["industry"] = 1;
    return p;
}

py::object _construct_store() {
    return nb::module_attr(kModule, "BenchmarkDateSeriesCache")(
        member("MongoCollections", "BENCHMARK_FACTOR"), projection());
}

py::object _construct_store_v2() {
    return nb::module_attr(kModule, "BenchmarkDateSeriesCache")(
        member("MongoCollections", "BENCHMARK_FACTOR_V2"), projection());
}

py::tuple three_frames(const py::object& computed) {
    py::list items(computed);
    if (items.size() != 3) {
        const std::string why = items.size() < 3 ? "not enough values to unpack (expected 3, got " +
                                                       std::to_string(items.size()) + ")"
                                                 : std::string("too many values to unpack (expected 3)");
        nb::raise_builtin(PyExc_ValueError, why);
    }
    return py::tuple(items);
}

// One record list per kept row of the frame, {key: column name, "value": cell},
// with the row's date.
struct RowRecords {
    py::list dates, records;
};

RowRecords row_records(const py::object& frame, const char* key, const nb::DaySet& keep) {
    const std::vector<std::int64_t> days = nb::day_numbers(frame.attr("index"), "dates");
    py::list stamps =
        nb::pd().attr("DatetimeIndex")(frame.attr("index")).attr("to_pydatetime")().attr("tolist")();
    py::list names(frame.attr("columns"));
    py::list rows(frame.attr("to_numpy")("dtype"_a = "float64").attr("tolist")());
    RowRecords out;
    for (std::size_t r = 0; r < days.size(); ++r) {
        if (!keep.contains(days[r])) continue;
        py::list records;
        py::list cells = rows[r];
        for (std::size_t c = 0; c < names.size(); ++c) {
            py::dict record;
            record[key] = names[c];
            record["value"] = cells[c];
            records.append(record);
        }
        out.dates.append(stamps[r]);
        out.records.append(records);
    }
    return out;
}

py::list documents(const py::object& computed, const py::object& order_book_id, const nb::DaySet& keep) {
    py::tuple frames = three_frames(computed);
    py::dict by_date;
    RowRecords rows = row_records(frames[1], "factor", keep);
    for (std::size_t i = 0; i < rows.dates.size(); ++i) {
        py::dict doc;
        doc["date"] = rows.dates[i];
        doc["order_book_id"] = order_book_id;
        doc["industry"] = rows.records[i];
        by_date[rows.dates[i]] = doc;
    }
    rows = row_records(frames[2], "industry", keep);
    for (std::size_t i = 0; i < rows.dates.size(); ++i)
        by_date[rows.dates[i]][py::str("returns")] = rows.records[i];
    rows = row_records(frames[0], "factor", keep);
    for (std::size_t i = 0; i < rows.dates.size(); ++i)
        by_date[rows.dates[i]][py::str("factors")] = rows.records[i];
    py::object by_day = py::module_::import("operator").attr("itemgetter")("date");
    return nb::builtin("sorted")(by_date.attr("values")(), "key"_a = by_day);
}

// Each day's records of one stored array: their names and values, as stored.
using DayRecords = std::vector<std::vector<std::pair<std::string, double>>>;

// The names of the days' records in one order: that of the day holding the
// most, the others' placed after the name before them on their day, or else
// before the first of their day's names already placed.
std::vector<std::string> merged_names(const DayRecords& days) {
    std::vector<std::string> names;
    const auto placed = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
    const auto longest = std::max_element(days.begin(), days.end(),
                                          [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<const std::vector<std::pair<std::string, double>>*> order;
    if (longest != days.end()) order.push_back(&*longest);
    for (const auto& day : days) order.push_back(&day);
    for (const auto* day : order) {
        auto at = names.end();  // where the next new name goes
        for (std::size_t k = 0; k < day->size(); ++k) {
            auto found = placed((*day)[k].first);
            if (found == names.end()) {
                if (k == 0)
                    for (std::size_t later = 1; later < day->size() && at == names.end(); ++later)
                        at = placed((*day)[later].first);
                found = names.insert(at, (*day)[k].first);
            }
            at = std::next(found);
        }
    }
    return names;
}

// One stored array of every day, each record checked.
DayRecords stored_records(const nb::StoredDays& stored, const char* field, const char* key) {
    DayRecords days(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::unordered_set<std::string> met;
        for (py::handle record : stored.records(i, field)) {
            std::string name = stored.name(i, record, key, field);
            if (!py::reinterpret_borrow<py::dict>(record).contains("value"))
                stored.refuse(i, std::string("a record of `") + field + "` has no `value`");
            const double value =
                stored.number(i, record[py::str("value")], "`" + name + "` of `" + field + "`");
            if (!met.insert(name).second) stored.refuse(i, "`" + name + "` appears twice in `" + field + "`");
            days[i].emplace_back(std::move(name), value);
        }
    }
    return days;
}

// The days' records as a days x `names` frame. A name a day lacks is a
// missing cell, which takes the value above it (`carry`) or else 0.
py::object stored_frame(const nb::StoredDays& stored, const DayRecords& days,
                        const std::vector<std::string>& names, bool carry) {
    std::unordered_map<std::string, std::size_t> column;
    for (std::size_t c = 0; c < names.size(); ++c) column.emplace(names[c], c);
    const std::size_t cols = names.size();
    std::vector<double> cells(stored.size() * cols, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < stored.size(); ++i)
        for (const auto& [name, value] : days[i]) cells[i * cols + column.at(name)] = value;
    for (std::size_t i = 0; i < stored.size(); ++i)
        for (std::size_t c = 0; c < cols; ++c) {
            double& cell = cells[i * cols + c];
            if (!std::isnan(cell)) continue;
            if (!carry)
                cell = 0.0;
            else if (i > 0)
                cell = cells[(i - 1) * cols + c];
        }
    py::list labels;
    for (const std::string& name : names) labels.append(py::str(name));
    return nb::frame(cells, stored.date_index(), nb::pd().attr("Index")(labels, "dtype"_a = "object"));
}

// Of `order`, the names some day holds.
std::vector<std::string> held_names(const std::vector<std::string>& order, const DayRecords& days) {
    std::unordered_set<std::string> held;
    for (const auto& day : days)
        for (const auto& record : day) held.insert(record.first);
    std::vector<std::string> out;
    for (const std::string& name : order)
        if (held.contains(name)) out.push_back(name);
    return out;
}

// The three frames in the computation's columns: the model's styles in its
// order, the industries, the country factor; the industries in one order in
// all three. A stored day naming anything else is no day the computation
// gives.
nb::ReadBack read_back(const nb::StoredDays& stored, const py::object& model) {
    const DayRecords industry = stored_records(stored, "industry", "factor");
    const DayRecords returns = stored_records(stored, "returns", "industry");
    const DayRecords factors = stored_records(stored, "factors", "factor");
    std::vector<std::string> styles;
    for (py::handle name : nb::module_attr(kModule, "MODEL_STYLE_FACTORS")[model])
        styles.push_back(py::str(name));
    const std::unordered_set<std::string> style_set(styles.begin(), styles.end());
    const std::vector<std::string> industries = merged_names(industry);
    // A save writes a day's industries alike in its `industry` and its
    // `returns`, and no other among its `factors` (each array's names are
    // distinct: a name's place in the other tells them equal).
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::unordered_set<std::string> day_industries, day_returns;
        for (const auto& [name, value] : industry[i]) {
            if (style_set.contains(name) || name == kCountryFactor)
                stored.refuse(i,
                              "`industry` holds `" + name + "`, which is a factor of the model, no industry");
            day_industries.insert(name);
        }
        for (const auto& [name, value] : returns[i]) {
            if (!day_industries.contains(name))
                stored.refuse(i, "`returns` holds `" + name + "`, which its `industry` lacks");
            day_returns.insert(name);
        }
        for (const auto& [name, value] : industry[i])
            if (!day_returns.contains(name))
                stored.refuse(i, "`industry` holds `" + name + "`, which its `returns` lacks");
        for (const auto& [name, value] : factors[i])
            if (!style_set.contains(name) && name != kCountryFactor && !day_industries.contains(name))
                stored.refuse(i, "`factors` holds `" + name + "`, which is no factor of model " +
                                     std::string(py::str(model)) + " nor an industry of its `industry`");
    }
    std::vector<std::string> order = styles;
    order.insert(order.end(), industries.begin(), industries.end());
    order.emplace_back(kCountryFactor);
    py::object exposures = stored_frame(stored, industry, industries, true);
    py::object industry_returns = stored_frame(stored, returns, held_names(industries, returns), false);
    py::object factor_exposures = stored_frame(stored, factors, held_names(order, factors), true);
    return {py::make_tuple(factor_exposures, exposures, industry_returns),
            {factor_exposures.attr("index"), exposures.attr("index"), industry_returns.attr("index")}};
}

// The rows labelled as the computation labels them: the requested dates, an
// index of dates keeping its name, any other sequence of dates named "date".
void computed_labels(const py::object& frames, const py::object& dates, const py::object& index) {
    if (!py::isinstance(dates, nb::pd().attr("Index"))) index.attr("name") = "date";
    for (py::handle frame : frames) frame.attr("index") = index;
}

nb::DayStore factor_store(bool v1) {
    return {kModule,
            v1 ? "loadings_and_return" : "loadings_and_return_v2",
            v1 ? "_construct_store" : "_construct_store_v2",
            "start compute benchmark(%s) stock factor exposure %s, %s",
            "finish benchmark(%s) factor exposure: input=%s, %s, output=%s, %s",
            "factor exposures",
            nullptr,
            documents,
            [v1](const nb::StoredDays& stored) {
                return read_back(stored, member("StockFactorModel", v1 ? "V1" : "V2"));
            },
            computed_labels,
            nb::Days::period};
}

py::object mongodb_cache_decorator(py::object user_func, py::object model) {
    nb::read_model(model, "model");
    return nb::function(
        "wrapper",
        [user_func, model](py::object order_book_id, py::object dates) {
            // The call's memo: the computation asks again what the index's reading asked.
            const nb::Door door("get_stock_index_factor_and_rtn", nb::Door::Kind::memo);
            const bool v1 = nb::equals(model, member("StockFactorModel", "V1"));
            // Refused as the computation refuses them, before the index's kind is told.
            if (PyUnicode_CheckExact(order_book_id.ptr())) nb::read_days(dates, "dates", nb::Days::period);
            nb::read_stock_index(order_book_id, dates, "order_book_id",
                                 v1 ? "get_stock_index_factor_and_rtn" : "get_stock_index_factor_and_rtn_v2",
                                 model);
            return nb::read_through(factor_store(v1), user_func, std::move(order_book_id), std::move(dates));
        },
        doc::wrapper, py::arg("order_book_id"), py::arg("dates"));
}

}  // namespace

PYBIND11_MODULE(benchstore, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("Tuple") = py::module_::import("typing").attr("Tuple");
    py::object partial = py::module_::import("functools").attr("partial");
    m.attr("partial") = partial;
    m.attr("get_benchmark_weights") =
        py::module_::import("norvane.analysis.benchmark").attr("get_benchmark_weights");
    m.attr("shift1_by_trading_date") =
        py::module_::import("norvane.utils.framekit").attr("shift1_by_trading_date");
    py::module_ constants = py::module_::import("norvane.const");
    for (const char* name : {"MongoCollections", "AssetType", "BenchmarkType", "StockFactorModel"})
        m.attr(name) = constants.attr(name);
    m.attr("prepare_virtual_holding") =
        py::module_::import("norvane.analysis.fundview").attr("prepare_virtual_holding");
    m.attr("factor_equity_daily_attribution") =
        py::module_::import("norvane.analysis.stock_factor.loadings").attr("factor_equity_daily_attribution");
    m.attr("MODEL_STYLE_FACTORS") =
        py::module_::import("norvane.analysis.stock_factor.const").attr("MODEL_STYLE_FACTORS");
    py::module_ cache = py::module_::import("norvane.analysis.cache");
    m.attr("benchmark_cache_factory") = cache.attr("benchmark_cache_factory");
    m.attr("BenchmarkDateSeriesCache") = cache.attr("BenchmarkDateSeriesCache");
    m.attr("logger") = py::module_::import("norvane.logger").attr("logger");
    py::module_ debug = py::module_::import("norvane.utils.debug");
    for (const char* name : {"assert_sequence_equal", "is_debug_on", "assert_every_element_equal"})
        m.attr(name) = debug.attr(name);

    nb::def(m, "_construct_store", &_construct_store, "");
    nb::def(m, "_construct_store_v2", &_construct_store_v2, "");
    nb::def(m, "mongodb_cache_decorator", &mongodb_cache_decorator, doc::mongodb_cache_decorator,
            py::arg("user_func"), py::arg("model"));
    nb::def(m, "_get_stock_index_factor_and_rtn_impl", &_get_stock_index_factor_and_rtn_impl, "",
            py::arg("order_book_id"), py::arg("dates"), py::arg("model"));

    py::object models = constants.attr("StockFactorModel");
    py::object impl = m.attr("_get_stock_index_factor_and_rtn_impl");
    py::object decorate = m.attr("mongodb_cache_decorator");
    m.attr("get_stock_index_factor_and_rtn") =
        decorate(partial(impl, "model"_a = models.attr("V1")), models.attr("V1"));
    m.attr("get_stock_index_factor_and_rtn_v2") =
        decorate(partial(impl, "model"_a = models.attr("V2")), models.attr("V2"));
}
