// Daily exposures of stock holdings to the factors of the risk model: the held
// stocks' loadings moved to the day they meet the weights, carried forward
// stock by stock, and summed by date with raw and normalised weights, beside
// each industry's return inside the portfolio.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/inplace.hpp"
#include "core/factors/exposures.hpp"
#include "loadings_doc.hpp"

namespace nb = norvane::bridge;
namespace fx = norvane::core::factors;
namespace py = pybind11;
namespace doc = loadings_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kModule = "norvane.analysis.stock_factor.loadings";
constexpr const char* kLoadingLabel = "因子数据";

// The result's row index: the requested dates in their order; a plain list of
// dates gives the index the name "date", as the per-date sums carry it.
py::object result_index(const py::object& dates) {
    py::object index = nb::requested_dates(dates);
    if (!py::isinstance(dates, nb::pd().attr("Index"))) index.attr("name") = "date";
    return index;
}

py::object fetch_loadings(const py::object& order_book_ids, const py::object& dates,
                          const py::object& model) {
    py::object start = nb::timestamp(nb::client_fn("get_previous_trading_date")(dates[py::int_(0)]));
    py::object end = nb::timestamp(nb::client_fn("get_previous_trading_date")(dates[py::int_(-1)]));
    py::object loadings;
    try {
        loadings = nb::client_fn("get_loadings")(order_book_ids, start, end, "model"_a = model);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        nb::raise("MissingData", kLoadingLabel, order_book_ids, dates);
    }
    if (loadings.is_none()) nb::raise("MissingData", kLoadingLabel, order_book_ids, dates);
    py::list names(loadings.attr("index").attr("names"));
    if (!nb::equals(names[0], py::str("date")))
        loadings.attr("index") =
            loadings.attr("index").attr("reorder_levels")(py::make_tuple("date", "order_book_id"));
    return loadings;
}

// Each row's code into level `level`, checked against the level's size.
template <class F>
void each_code(const nb::LevelCodes& codes, std::size_t labels, const char* name, F&& f) {
    bool outside = false;
    codes.each([&](std::size_t row, std::int64_t c) {
        if (c >= static_cast<std::int64_t>(labels)) outside = true;
        f(row, outside ? -1 : c);
    });
    if (outside)
        nb::raise_builtin(PyExc_ValueError,
                          std::string("Argument '") + name + "' has index codes outside its levels");
}

// Each row's day through its level's distinct dates. A missing date (code -1)
// goes to the one conversion with the row values, which refuses it by name.
std::vector<std::int64_t> row_days(const py::object& index, const nb::LevelCodes& codes,
                                   const std::vector<std::int64_t>& of_label, const char* name) {
    std::vector<std::int64_t> out;
    out.reserve(codes.size);
    bool missing = false;
    each_code(codes, of_label.size(), name, [&](std::size_t, std::int64_t c) {
        missing = missing || c < 0;
        out.push_back(c < 0 ? 0 : of_label[static_cast<std::size_t>(c)]);
    });
    if (missing) {
        nb::day_numbers(index.attr("get_level_values")(0), name);
        nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name + "' holds a missing date");
    }
    return out;
}

// Each loading row's effective day: the next exchange trading day after its
// loading date, asked once per distinct loading date, in ascending order.
std::vector<std::int64_t> effective_days(const py::object& lindex, std::size_t rows) {
    const nb::LevelCodes codes = nb::level_codes_in_place(lindex, 0, rows, "loadings");
    py::object labels = nb::level_labels(lindex, 0);
    std::vector<char> used(py::len(labels), 0);
    each_code(codes, used.size(), "loadings", [&](std::size_t, std::int64_t c) {
        if (c >= 0) used[static_cast<std::size_t>(c)] = 1;
    });
    std::vector<std::int64_t> at;
    for (std::size_t i = 0; i < used.size(); ++i)
        if (used[i]) at.push_back(static_cast<std::int64_t>(i));
    py::object present = labels.attr("take")(nb::int64_array(at));
    py::object distinct = present.attr("sort_values")();
    const std::vector<std::int64_t> from = nb::day_numbers(distinct, "loadings");
    py::list shift_dates;
    py::object next = nb::client_fn("get_next_trading_date");
    for (py::handle d : distinct) shift_dates.append(next(d));
    const std::vector<std::int64_t> to = nb::day_numbers(shift_dates, "shift_dates");
    const std::vector<std::int64_t> present_days = nb::day_numbers(present, "loadings");
    std::vector<std::int64_t> of_label(used.size(), 0);
    for (std::size_t k = 0; k < at.size(); ++k)
        of_label[static_cast<std::size_t>(at[k])] = to[static_cast<std::size_t>(
            std::lower_bound(from.begin(), from.end(), present_days[k]) - from.begin())];
    return row_days(lindex, codes, of_label, "loadings");
}

// Stock codes of both sides. Held stocks are numbered in id order, the order
// in which each day's sums run whatever the span asked; a loaded stock nobody
// holds, and a missing id on either side, is a stock of its own that meets no
// row of the other side.
struct StockCodes {
    std::vector<std::int32_t> holding;
    std::vector<std::int32_t> loading;
    std::size_t count = 0;
};

StockCodes stock_codes(const py::object& held, std::size_t held_rows, const py::object& lindex,
                       std::size_t loading_rows) {
    py::object held_ids = nb::level_labels(held, 1);
    py::object loaded_ids = nb::level_labels(lindex, 1);
    const std::size_t n_held = py::len(held_ids);
    const std::size_t n_loaded = py::len(loaded_ids);
    const auto missing_held = static_cast<std::int32_t>(n_held);
    const auto missing_loaded = static_cast<std::int32_t>(n_held + 1 + n_loaded);

    StockCodes out;
    out.count = n_held + n_loaded + 2;
    // The level's labels are distinct: their codes sorted are their ranks in id order.
    const std::vector<std::int64_t> in_id_order = nb::factorize(held_ids, true).codes;
    std::vector<std::int32_t> rank(in_id_order.begin(), in_id_order.end());
    out.holding.reserve(held_rows);
    each_code(nb::level_codes_in_place(held, 1, held_rows, "stock_weights"), n_held, "stock_weights",
              [&](std::size_t, std::int64_t c) {
                  out.holding.push_back(c < 0 ? missing_held : rank[static_cast<std::size_t>(c)]);
              });
    const std::vector<std::int64_t> held_at = nb::int64s(held_ids.attr("get_indexer")(loaded_ids));
    std::vector<std::int32_t> of_label(n_loaded);
    for (std::size_t i = 0; i < n_loaded; ++i) {
        const std::int64_t h = held_at[i];
        of_label[i] = h >= 0 ? rank[static_cast<std::size_t>(h)] : static_cast<std::int32_t>(n_held + 1 + i);
    }
    out.loading.reserve(loading_rows);
    each_code(nb::level_codes_in_place(lindex, 1, loading_rows, "loadings"), n_loaded, "loadings",
              [&](std::size_t, std::int64_t c) {
                  out.loading.push_back(c < 0 ? missing_loaded : of_label[static_cast<std::size_t>(c)]);
              });
    return out;
}

py::object factor_equity_daily_attribution(py::object stock_weights, py::object stock_returns,
                                           py::object dates, py::object model) {
    nb::require_series(stock_weights, "stock_weights");
    nb::require_series(stock_returns, "stock_returns");
    nb::module_attr(kModule, "assert_index_equal")(stock_weights.attr("index"), stock_returns.attr("index"),
                                                   "check_names"_a = false);
    py::object held = stock_weights.attr("index").attr("remove_unused_levels")();
    py::object order_book_ids = held.attr("levels")[py::int_(1)];
    const std::vector<std::int64_t> requested = nb::day_numbers(dates, "dates");

    py::object loadings = fetch_loadings(order_book_ids, dates, model);
    py::object lindex = loadings.attr("index");
    const std::size_t held_rows = py::len(held);
    const std::size_t loading_rows = py::len(lindex);
    const std::vector<std::int64_t> ldays = effective_days(lindex, loading_rows);
    const std::vector<std::int64_t> hdays =
        row_days(held, nb::level_codes_in_place(held, 0, held_rows, "stock_weights"),
                 nb::day_numbers(nb::level_labels(held, 0), "stock_weights"), "stock_weights");
    const StockCodes stocks = stock_codes(held, held_rows, lindex, loading_rows);

    const nb::DoubleArray w = nb::as_doubles(stock_weights);
    const nb::DoubleArray r = nb::as_doubles(stock_returns);
    nb::require(
        static_cast<std::size_t>(w.size()) == held_rows && static_cast<std::size_t>(r.size()) == held_rows,
        PyExc_ValueError, "Argument 'stock_returns' must have one value per row of 'stock_weights'");
    py::object columns = loadings.attr("columns");
    const std::size_t nf = py::len(columns);
    // The loadings are read in place: a frame's cells come out column-major.
    const nb::FloatBlock values =
        nb::float_block(loadings.attr("to_numpy")("dtype"_a = "float64"), ldays.size(), nf, "loadings");

    const fx::DailySums sums = fx::daily_sums({hdays, stocks.holding, nb::view(w), nb::view(r)},
                                              {ldays, stocks.loading, values.cells}, stocks.count);
    const std::vector<double> exposure = fx::carried_to(sums.days, sums.exposure, nf, requested);
    const std::vector<double> normalized = fx::carried_to(sums.days, sums.normalized, nf, requested);

    // Every loading column that is neither a style nor the country factor is an industry.
    py::object styles = nb::module_attr(kModule, "STYLE_FACTORS");
    py::object country = nb::module_attr(kModule, "COUNTRY_FACTORS");
    std::vector<std::size_t> industry_at;
    py::list industries;
    for (std::size_t f = 0; f < nf; ++f) {
        py::object name = columns[py::int_(f)];
        if (styles.contains(name) || country.contains(name)) continue;
        industry_at.push_back(f);
        industries.append(name);
    }
    std::vector<double> industry_exposure(requested.size() * industry_at.size());
    for (std::size_t i = 0; i < requested.size(); ++i)
        for (std::size_t c = 0; c < industry_at.size(); ++c)
            industry_exposure[i * industry_at.size() + c] = exposure[i * nf + industry_at[c]];
    const std::vector<double> industry_returns = fx::factor_returns(sums, requested, exposure, industry_at);

    py::object index = result_index(dates);
    py::object industry_columns = nb::pd().attr("Index")(industries, "dtype"_a = columns.attr("dtype"),
                                                         "name"_a = columns.attr("name"));
    py::dict out;
    out["exposure"] = nb::frame(exposure, index, columns);
    out["normalized_exposure"] = nb::frame(normalized, index, columns);
    out["industry_exposure"] = nb::frame(industry_exposure, index, industry_columns);
    out["industry_returns"] = nb::frame(industry_returns, index, industry_columns);
    return out;
}

// Per-date exposure of the loadings' own dates, moved onto the requested dates.
py::object _safe_multiply(py::object weights, py::object loadings, py::object dates) {
    py::object stock_dates =
        loadings.attr("index").attr("get_level_values")("date").attr("unique")().attr("sort_values")();
    py::object on_stock_dates =
        weights.attr("index").attr("get_level_values")("date").attr("isin")(stock_dates);
    py::object picked = weights.attr("loc")[on_stock_dates];
    py::object per_date =
        loadings.attr("mul")(picked, "axis"_a = 0).attr("groupby")("level"_a = "date").attr("sum")();
    py::object result = per_date.attr("shift")(-1).attr("reindex")(dates).attr("ffill")().attr("shift")(1);
    result.attr("iloc")[py::int_(-1)] = per_date.attr("iloc")[py::int_(-1)];
    if (nb::truthy(nb::pd().attr("isna")(result.attr("iloc")[py::make_tuple(0, 0)])))
        result.attr("iloc")[py::int_(0)] = per_date.attr("iloc")[py::int_(0)];
    return result;
}

constexpr const char* kDoc = "\n    holding weights 的日期是 shift 之后的日期, 可以和 return 直接相乘\n    ";

}  // namespace

PYBIND11_MODULE(loadings, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("pd") = nb::pd();
    m.attr("Dict") = py::module_::import("typing").attr("Dict");
    m.attr("lumeport") = nb::client();
    py::module_ constants = py::module_::import("norvane.analysis.stock_factor.const");
    m.attr("STYLE_FACTORS") = constants.attr("STYLE_FACTORS");
    m.attr("COUNTRY_FACTORS") = constants.attr("COUNTRY_FACTORS");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");
    m.attr("assert_index_equal") = py::module_::import("norvane.utils.debug").attr("assert_index_equal");
    m.attr("StockFactorModel") = py::module_::import("norvane.const").attr("StockFactorModel");

    nb::def(m, "factor_equity_daily_attribution", &factor_equity_daily_attribution,
            std::string(kDoc) + doc::factor_equity_daily_attribution, py::arg("stock_weights"),
            py::arg("stock_returns"), py::arg("dates"), py::arg("model"));
    nb::def(m, "_safe_multiply", &_safe_multiply, "", py::arg("weights"), py::arg("loadings"),
            py::arg("dates"));
}
