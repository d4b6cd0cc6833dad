// Daily exposures of stock holdings to the factors of the risk model: the held
// stocks' loadings moved to the day they meet the weights, carried forward
// stock by stock, and summed by date with raw and normalised weights, beside
// each industry's return inside the portfolio.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/factors/exposures.hpp"

namespace nb = norvane::bridge;
namespace fx = norvane::core::factors;
namespace py = pybind11;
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

std::vector<std::int32_t> codes32(const py::object& codes, std::size_t from, std::size_t count) {
    const std::vector<std::int64_t> all = nb::int64s(codes);
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(from + count)};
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

// Each loading row's effective day: the next exchange trading day after its
// loading date, asked once per distinct loading date.
std::vector<std::int64_t> effective_days(const py::object& loading_dates) {
    const std::vector<std::int64_t> days = nb::day_numbers(loading_dates, "loadings");
    py::object distinct = loading_dates.attr("unique")().attr("sort_values")();
    const std::vector<std::int64_t> from = nb::day_numbers(distinct, "loadings");
    py::list shift_dates;
    py::object next = nb::client_fn("get_next_trading_date");
    for (py::handle d : distinct) shift_dates.append(next(d));
    const std::vector<std::int64_t> to = nb::day_numbers(shift_dates, "shift_dates");
    std::vector<std::int64_t> out(days.size());
    for (std::size_t i = 0; i < days.size(); ++i)
        out[i] =
            to[static_cast<std::size_t>(std::lower_bound(from.begin(), from.end(), days[i]) - from.begin())];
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
    const std::vector<std::int64_t> ldays = effective_days(lindex.attr("get_level_values")(0));
    const std::vector<std::int64_t> hdays =
        nb::day_numbers(held.attr("get_level_values")(0), "stock_weights");

    // One code per stock over both sides.
    py::object ids =
        nb::np().attr("concatenate")(py::make_tuple(held.attr("get_level_values")(1).attr("to_numpy")(),
                                                    lindex.attr("get_level_values")(1).attr("to_numpy")()));
    py::tuple factorized = nb::pd().attr("factorize")(ids);
    const std::size_t n_stocks = py::len(factorized[1]);
    const std::vector<std::int32_t> hstock = codes32(factorized[0], 0, hdays.size());
    const std::vector<std::int32_t> lstock = codes32(factorized[0], hdays.size(), ldays.size());

    const nb::DoubleArray w = nb::as_doubles(stock_weights);
    const nb::DoubleArray r = nb::as_doubles(stock_returns);
    const nb::DoubleArray values = nb::as_doubles(loadings.attr("to_numpy")("dtype"_a = "float64"));
    py::object columns = loadings.attr("columns");
    const std::size_t nf = py::len(columns);

    const fx::DailySums sums = fx::daily_sums(
        {hdays, hstock, nb::view(w), nb::view(r)},
        {ldays, lstock, norvane::core::Panel<const double>::row_major(values.data(), ldays.size(), nf)},
        n_stocks);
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

    m.def("factor_equity_daily_attribution", &factor_equity_daily_attribution, py::arg("stock_weights"),
          py::arg("stock_returns"), py::arg("dates"), py::arg("model"), kDoc);
    m.def("_safe_multiply", &_safe_multiply, py::arg("weights"), py::arg("loadings"), py::arg("dates"));
}
