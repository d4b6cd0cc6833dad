// Daily factor exposures, industry weights and industry returns of a stock
// index, served from a MongoDB store of one document per index and date so
// that each date is computed once per factor model.
#include <string>

#include "bridge/bridge.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
using namespace pybind11::literals;

namespace {

constexpr const char* kModule = "norvane.analysis.stock_factor.benchstore";
// Stands in for the holdings of an index without stocks: its zero weight
// yields zero exposures and returns on every date.
constexpr const char* kPlaceholderStock = "000001.XSHE";
constexpr const char* kCountryFactor = "comovement";

py::object member(const char* owner, const char* name) {
    return nb::module_attr(kModule, owner).attr(name);
}

// ---- computation -------------------------------------------------------------

py::tuple placeholder_holding(const py::object& dates) {
    py::list ids;
    for (std::size_t i = 0, n = py::len(dates); i < n; ++i) ids.append(kPlaceholderStock);
    py::object index = nb::pd()
                           .attr("MultiIndex")
                           .attr("from_arrays")(py::make_tuple(nb::pd().attr("Index")(dates), ids),
                                                "names"_a = py::make_tuple("date", "order_book_id"));
    return py::make_tuple(nb::pd().attr("Series")(0.0, "index"_a = index, "dtype"_a = "float64"),
                          nb::pd().attr("Series")(0.0, "index"_a = index, "dtype"_a = "float64"));
}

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
        return placeholder_holding(dates);
    }
}

py::tuple _get_stock_index_factor_and_rtn_impl(py::object order_book_id, py::object dates, py::object model) {
    nb::require_text(order_book_id, "order_book_id");
    // The index is held over each date at the weights of the trading day before it.
    py::object weight_dates = nb::module_attr(kModule, "shift1_by_trading_date")(dates, "right"_a = false);
    py::object weights = nb::module_attr(kModule, "get_benchmark_weights")(member("BenchmarkType", "INDEX"),
                                                                           order_book_id, weight_dates);
    py::object holdings = nb::module_attr(kModule, "prepare_virtual_holding")(weights);
    py::tuple stocks = stock_rows(holdings, dates);
    py::object result = nb::module_attr(kModule, "factor_equity_daily_attribution")(
        stocks[0], stocks[1], "dates"_a = dates, "model"_a = model);
    py::object exposure = result[py::str("exposure")];
    if (nb::truthy(nb::module_attr(kModule, "is_debug_on")()))
        nb::module_attr(kModule, "assert_every_element_equal")(exposure[py::str(kCountryFactor)], 1.0);
    exposure[py::str(kCountryFactor)] = exposure[py::str(kCountryFactor)].attr("round")(1);
    return py::make_tuple(exposure, result[py::str("industry_exposure")],
                          result[py::str("industry_returns")]);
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

// One record list per row of the frame: {key: column name, "value": cell}.
py::list row_records(const py::object& frame, const char* key) {
    py::list names(frame.attr("columns"));
    py::list rows(frame.attr("to_numpy")("dtype"_a = "float64").attr("tolist")());
    py::list out;
    for (py::handle row : rows) {
        py::list records;
        py::list cells = py::reinterpret_borrow<py::list>(row);
        for (std::size_t c = 0; c < names.size(); ++c) {
            py::dict record;
            record[key] = names[c];
            record["value"] = cells[c];
            records.append(record);
        }
        out.append(records);
    }
    return out;
}

py::list row_dates(const py::object& frame) {
    return nb::pd().attr("DatetimeIndex")(frame.attr("index")).attr("to_pydatetime")().attr("tolist")();
}

py::list documents(const py::object& order_book_id, const py::tuple& frames) {
    py::dict by_date;
    const py::object& factors = frames[0];
    const py::object& industry = frames[1];
    const py::object& returns = frames[2];
    py::list dates = row_dates(industry);
    py::list records = row_records(industry, "factor");
    for (std::size_t i = 0; i < dates.size(); ++i) {
        py::dict doc;
        doc["date"] = dates[i];
        doc["order_book_id"] = order_book_id;
        doc["industry"] = records[i];
        by_date[dates[i]] = doc;
    }
    dates = row_dates(returns);
    records = row_records(returns, "industry");
    for (std::size_t i = 0; i < dates.size(); ++i) by_date[dates[i]][py::str("returns")] = records[i];
    dates = row_dates(factors);
    records = row_records(factors, "factor");
    for (std::size_t i = 0; i < dates.size(); ++i) by_date[dates[i]][py::str("factors")] = records[i];
    py::object by_day = py::module_::import("operator").attr("itemgetter")("date");
    return nb::builtin("sorted")(by_date.attr("values")(), "key"_a = by_day);
}

// Records of one array field of every document, each with its document's date,
// pivoted to dates x names.
py::object pivot(const py::list& docs, const char* field, const char* name) {
    py::list flat;
    for (py::handle doc : docs) {
        py::object when = doc[py::str("date")];
        for (py::handle record : doc[py::str(field)]) {
            py::dict r = py::reinterpret_borrow<py::dict>(record);
            r = py::dict(r);
            r["date"] = when;
            flat.append(r);
        }
    }
    if (flat.empty()) {
        py::object index = nb::pd().attr("DatetimeIndex")(py::list(), "name"_a = "date");
        py::object columns = nb::pd().attr("Index")(py::list(), "dtype"_a = "object", "name"_a = name);
        return nb::pd().attr("DataFrame")("index"_a = index, "columns"_a = columns, "dtype"_a = "float64");
    }
    return nb::pd().attr("DataFrame")(flat).attr("pivot")("index"_a = "date", "columns"_a = name,
                                                          "values"_a = "value");
}

py::object served_from_store(const py::object& user_func, const py::object& model, py::object order_book_id,
                             py::object dates) {
    nb::require_text(order_book_id, "order_book_id");
    py::object factory = nb::module_attr(kModule, "benchmark_cache_factory");
    if (!nb::truthy(factory.attr("cache_enabled"))) return user_func(order_book_id, dates);

    const bool v1 = nb::equals(model, member("StockFactorModel", "V1"));
    py::object store =
        factory.attr("setdefault")(v1 ? "loadings_and_return" : "loadings_and_return_v2",
                                   nb::module_attr(kModule, v1 ? "_construct_store" : "_construct_store_v2"));
    py::object info = nb::module_attr(kModule, "logger").attr("info");
    info("read mongodb benchmark cache %s", store);
    py::object missed = store.attr("missed_period")(order_book_id, dates);
    if (!missed.is_none()) {
        py::object first = missed[py::int_(0)], last = missed[py::int_(-1)];
        info("start compute benchmark(%s) stock factor exposure %s, %s", order_book_id, first, last);
        py::list docs = documents(order_book_id, three_frames(user_func(order_book_id, missed)));
        store.attr("multi_save")(docs);
        py::object saved_first = py::none(), saved_last = py::none();
        if (!docs.empty()) {
            saved_first = docs[0][py::str("date")];
            saved_last = docs[docs.size() - 1][py::str("date")];
        }
        info("finish benchmark(%s) factor exposure: input=%s, %s, output=%s, %s", order_book_id, first, last,
             saved_first, saved_last);
    }

    // Every requested date is read back, computed now or before.
    py::list stored(store.attr("get_period_data")(order_book_id, dates));
    py::object industry = pivot(stored, "industry", "factor").attr("ffill")();
    py::object returns = pivot(stored, "returns", "industry").attr("fillna")(0.0);
    py::object factors = pivot(stored, "factors", "factor").attr("ffill")();
    py::object check = nb::module_attr(kModule, "assert_sequence_equal");
    for (const py::object& frame : {factors, industry, returns})
        check(frame.attr("index"), dates, "check_type"_a = false);
    return py::make_tuple(factors, industry, returns);
}

py::object mongodb_cache_decorator(py::object user_func, py::object model) {
    py::options options;
    options.disable_function_signatures();
    return py::cpp_function(
        [user_func, model](py::object order_book_id, py::object dates) {
            return served_from_store(user_func, model, std::move(order_book_id), std::move(dates));
        },
        py::name("wrapper"), py::arg("order_book_id"), py::arg("dates"));
}

}  // namespace

PYBIND11_MODULE(benchstore, m) {
    py::options options;
    options.disable_function_signatures();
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
    py::module_ cache = py::module_::import("norvane.analysis.cache");
    m.attr("benchmark_cache_factory") = cache.attr("benchmark_cache_factory");
    m.attr("BenchmarkDateSeriesCache") = cache.attr("BenchmarkDateSeriesCache");
    m.attr("logger") = py::module_::import("norvane.logger").attr("logger");
    py::module_ debug = py::module_::import("norvane.utils.debug");
    for (const char* name : {"assert_sequence_equal", "is_debug_on", "assert_every_element_equal"})
        m.attr(name) = debug.attr(name);

    m.def("_construct_store", &_construct_store);
    m.def("_construct_store_v2", &_construct_store_v2);
    m.def("mongodb_cache_decorator", &mongodb_cache_decorator, py::arg("user_func"), py::arg("model"));
    m.def("_get_stock_index_factor_and_rtn_impl", &_get_stock_index_factor_and_rtn_impl,
          py::arg("order_book_id"), py::arg("dates"), py::arg("model"));

    py::object models = constants.attr("StockFactorModel");
    py::object impl = m.attr("_get_stock_index_factor_and_rtn_impl");
    py::object decorate = m.attr("mongodb_cache_decorator");
    m.attr("get_stock_index_factor_and_rtn") =
        decorate(partial(impl, "model"_a = models.attr("V1")), models.attr("V1"));
    m.attr("get_stock_index_factor_and_rtn_v2") =
        decorate(partial(impl, "model"_a = models.attr("V2")), models.attr("V2"));
}
