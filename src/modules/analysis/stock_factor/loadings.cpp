// Daily exposures of stock holdings to the factors of the risk model: the held
// stocks' loadings moved to the day they meet the weights, carried forward
// stock by stock, and summed by date with raw and normalised weights, beside
// each industry's return inside the portfolio.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/inplace.hpp"
#include "bridge/zero_holding.hpp"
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
py::object result_index(const py::object& dates, const py::object& days) {
    py::object index = nb::requested_dates(days);
    if (!py::isinstance(dates, nb::pd().attr("Index"))) index.attr("name") = "date";
    return index;
}

// The loadings of the held stocks over the window before the requested
// dates (in any order), their index levels put in the order (date, order_book_id).
struct Fetched {
    py::object loadings, start, end;
};

Fetched fetch_loadings(const py::object& order_book_ids, const py::object& window, const py::object& dates,
                       const py::object& model) {
    py::object start = nb::timestamp(nb::ask("get_previous_trading_date", window.attr("min")()));
    py::object end = nb::timestamp(nb::ask("get_previous_trading_date", window.attr("max")()));
    py::object loadings;
    try {
        loadings = nb::ask_call("get_loadings", py::make_tuple(order_book_ids, start, end),
                                py::dict("model"_a = model));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        nb::raise("MissingData", kLoadingLabel, order_book_ids, dates);
    }
    if (loadings.is_none()) nb::raise("MissingData", kLoadingLabel, order_book_ids, dates);
    py::list names(loadings.attr("index").attr("names"));
    if (!nb::equals(names[0], py::str("date"))) {
        // The client's frame is the call's memo: the levels are reordered on a copy.
        loadings = loadings.attr("copy")("deep"_a = false);
        loadings.attr("index") =
            loadings.attr("index").attr("reorder_levels")(py::make_tuple("date", "order_book_id"));
    }
    return {loadings, start, end};
}

// The rows of holdings as (date, order_book_id): a level beside those two
// (the asset type) takes no part in matching a return to its weight.
py::object row_keys(const py::object& index) {
    if (!py::isinstance(index, nb::pd().attr("MultiIndex")) || py::len(index.attr("levels")) <= 2)
        return index;
    py::list names(index.attr("names"));
    if (!names.contains(py::str("date")) || !names.contains(py::str("order_book_id"))) return index;
    py::list others;
    for (py::handle n : names)
        if (!nb::equals(n, py::str("date")) && !nb::equals(n, py::str("order_book_id"))) others.append(n);
    return index.attr("droplevel")(others);
}

// Whether two indexes hold the same rows in order. Two MultiIndexes on equal
// levels (each of a few labels) are compared by their codes: pandas' equals
// would build and compare every row's values.
bool same_rows(const py::object& a, const py::object& b) {
    if (a.is(b)) return true;
    py::object multi = nb::pd().attr("MultiIndex");
    if (py::isinstance(a, multi) && py::isinstance(b, multi) && py::len(a) == py::len(b)) {
        py::object a_levels = a.attr("levels"), b_levels = b.attr("levels");
        const auto n = py::len(a_levels);
        bool equal_levels = n == py::len(b_levels);
        for (std::size_t i = 0; equal_levels && i < n; ++i)
            equal_levels = nb::truthy(a_levels[py::int_(i)].attr("equals")(b_levels[py::int_(i)]));
        if (equal_levels) {
            py::object a_codes = a.attr("codes"), b_codes = b.attr("codes");
            py::object array_equal = nb::np().attr("array_equal");
            for (std::size_t i = 0; i < n; ++i)
                if (!nb::truthy(array_equal(a_codes[py::int_(i)], b_codes[py::int_(i)]))) return false;
            return true;
        }
    }
    return nb::truthy(a.attr("equals")(b));
}

// The returns on the rows of the weights, matched by (date, order_book_id)
// whatever the order of either; a held row the returns lack has none (told).
py::object returns_on_weights(const py::object& weights, const py::object& returns) {
    py::object rows = weights.attr("index");
    if (same_rows(returns.attr("index"), rows)) return returns;
    if (py::len(returns) == 0)
        return nb::pd().attr("Series")(nb::np().attr("nan"), "index"_a = rows, "dtype"_a = "float64");
    return returns.attr("set_axis")(row_keys(returns.attr("index")))
        .attr("reindex")(row_keys(rows))
        .attr("set_axis")(rows);
}

// One level of a two-level index, read where it lies: its labels, each row's
// code and the labels that some row carries. A code past the labels is refused
// where the codes are read.
struct Level {
    nb::LevelCodes codes;
    py::object labels;
    std::vector<std::uint8_t> used;
    bool missing = false;  // some row's label is missing
};

Level level_of(const py::object& index, py::ssize_t level, std::size_t rows, const char* name) {
    Level out{nb::level_codes_in_place(index, level, rows, name), nb::level_labels(index, level), {}, false};
    out.missing = out.codes.missing;
    out.used.assign(py::len(out.labels), 0);
    const std::size_t n = out.used.size();
    out.codes.rows.visit([&](auto codes) {
        std::uint8_t* used = out.used.data();
        for (std::size_t i = 0; i < rows; ++i) {
            const auto c = static_cast<std::uint64_t>(codes[i]);
            if (c < n) used[c] = 1;
        }
    });
    return out;
}

// The day of each label of the date level; a row without a date goes to the
// one conversion with the rows' dates, which refuses it by name.
std::vector<std::int64_t> label_days(const py::object& index, const Level& dates, const char* name) {
    if (dates.missing) {
        nb::day_numbers(index.attr("get_level_values")(0), name);
        nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name + "' holds a missing date");
    }
    return nb::day_numbers(dates.labels, name);
}

std::vector<std::int64_t> used_positions(const Level& level) {
    std::vector<std::int64_t> at;
    for (std::size_t i = 0; i < level.used.size(); ++i)
        if (level.used[i]) at.push_back(static_cast<std::int64_t>(i));
    return at;
}

// The labels that some row carries, in level order.
py::object used_labels(const Level& level) {
    if (std::find(level.used.begin(), level.used.end(), 0) == level.used.end()) return level.labels;
    return level.labels.attr("take")(nb::int64_array(used_positions(level)));
}

// The effective day of each loading date label: the next exchange trading day
// after it, asked once per distinct loading date, in ascending order.
std::vector<std::int64_t> effective_days(const py::object& lindex, const Level& dates) {
    const std::vector<std::int64_t> label_day = label_days(lindex, dates, "loadings");
    const std::vector<std::int64_t> at = used_positions(dates);
    py::object distinct = used_labels(dates);
    const bool as_labels = distinct.is(dates.labels) && nb::truthy(distinct.attr("is_monotonic_increasing"));
    if (!as_labels) distinct = distinct.attr("sort_values")();
    const std::vector<std::int64_t> from = as_labels ? label_day : nb::day_numbers(distinct, "loadings");
    py::list shift_dates;
    for (py::handle d : py::list(distinct.attr("tolist")()))
        shift_dates.append(nb::ask("get_next_trading_date", d));
    const std::vector<std::int64_t> to = nb::day_numbers(shift_dates, "shift_dates");
    std::vector<std::int64_t> of_label(dates.used.size(), 0);
    for (const std::int64_t k : at) {
        const auto i = static_cast<std::size_t>(k);
        of_label[i] = to[static_cast<std::size_t>(std::lower_bound(from.begin(), from.end(), label_day[i]) -
                                                  from.begin())];
    }
    return of_label;
}

// The place of each stock in the order of each day's sums: held stocks in id
// order. A loaded stock that nobody holds has none.
struct StockPlaces {
    std::vector<std::int32_t> held;
    std::vector<std::int32_t> loaded;
    std::vector<std::uint8_t> has_loadings;  // per held label
};

StockPlaces stock_places(const Level& held_ids, const Level& loaded_ids) {
    StockPlaces out;
    // The level's labels are distinct: their codes sorted are their ranks in id
    // order, and a level most often is sorted already (pandas keeps it so).
    if (nb::truthy(held_ids.labels.attr("is_monotonic_increasing"))) {
        out.held.resize(held_ids.used.size());
        for (std::size_t i = 0; i < out.held.size(); ++i) out.held[i] = static_cast<std::int32_t>(i);
    } else {
        const std::vector<std::int64_t> in_id_order = nb::factorize(held_ids.labels, true).codes;
        out.held.assign(in_id_order.begin(), in_id_order.end());
    }
    const std::vector<std::int64_t> held_at =
        nb::int64s(held_ids.labels.attr("get_indexer")(loaded_ids.labels));
    out.loaded.assign(held_at.size(), -1);
    out.has_loadings.assign(out.held.size(), 0);
    for (std::size_t i = 0; i < held_at.size(); ++i) {
        const std::int64_t h = held_at[i];
        if (h < 0 || !held_ids.used[static_cast<std::size_t>(h)]) continue;
        out.loaded[i] = out.held[static_cast<std::size_t>(h)];
        if (loaded_ids.used[i]) out.has_loadings[static_cast<std::size_t>(h)] = 1;
    }
    return out;
}

// A held stock that the client has no loadings for adds nothing to any sum,
// as if its loadings were 0.0; the call says so once, naming the stocks.
void warn_without_loadings(const Level& held_dates, const std::vector<std::int64_t>& held_days,
                           const Level& held_ids, const StockPlaces& places, const nb::DoubleArray& weights,
                           const py::object& model) {
    nb::DataGap gap;
    gap.what = "factor loadings of model " + std::string(py::str(model));
    gap.consequence =
        "they add nothing to the exposures and industry returns, while their weights still count in each "
        "date's weight sum";
    gap.entry = "factor_equity_daily_attribution";
    gap.argument = "stock_weights";
    gap.set_ids(py::list(held_ids.labels));
    held_dates.codes.rows.visit([&](auto date_codes) {
        held_ids.codes.rows.visit([&](auto id_codes) {
            for (std::size_t k = 0; k < static_cast<std::size_t>(weights.size()); ++k) {
                const auto d = static_cast<std::int64_t>(date_codes[k]),
                           i = static_cast<std::int64_t>(id_codes[k]);
                const double w = weights.data()[k];
                if (d < 0 || i < 0 || places.has_loadings[static_cast<std::size_t>(i)] || w == 0.0 ||
                    std::isnan(w))
                    continue;
                gap.cells.emplace_back(static_cast<std::size_t>(i), held_days[static_cast<std::size_t>(d)]);
            }
        });
    });
    nb::report(std::move(gap));
}

void require_holdings_index(const py::object& holdings, const char* name) {
    py::object index = holdings.attr("index");
    if (!py::isinstance(index, nb::pd().attr("MultiIndex")) || py::len(index.attr("levels")) < 2)
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be a series on a (date, order_book_id) MultiIndex");
}

py::object factor_equity_daily_attribution(py::object stock_weights, py::object stock_returns,
                                           py::object dates, py::object model) {
    const nb::Door door("factor_equity_daily_attribution");
    py::object days = dates;
    if (door.reads()) {
        const nb::CheckClock clock;
        nb::read_model(model, "model");
        nb::require_series(stock_weights, "stock_weights");
        nb::require_series(stock_returns, "stock_returns");
        stock_returns = nb::require_numbers(stock_returns, "stock_returns", nb::NaN::missing);
        stock_weights = nb::read_held(stock_weights, "stock_weights", nb::Days::each);
        stock_returns = nb::read_held(stock_returns, "stock_returns", nb::Days::each);
        // The result stands on the dates in their order: only a date asked twice is refused.
        days = nb::read_days(dates, "dates", nb::Days::request);
        if (py::len(stock_weights) > 0) {
            require_holdings_index(stock_weights, "stock_weights");
            if (py::len(stock_returns) > 0) require_holdings_index(stock_returns, "stock_returns");
            nb::refuse_repeated_rows(stock_returns, "stock_returns");
            stock_weights = nb::refuse_unusable_weights(stock_weights, "stock_weights");
            // Weights on holdings' levels are read as numbers there, a missing or infinite one refused.
            if (!nb::holding_levels(stock_weights.attr("index")))
                stock_weights = nb::require_numbers(stock_weights, "stock_weights");
        }
    }
    const nb::InputChecks checks("factor_equity_daily_attribution");
    const nb::DataScope scope("factor_equity_daily_attribution", {{nb::DataRole::holdings, "stock_weights"},
                                                                  {nb::DataRole::returns, "stock_returns"},
                                                                  {nb::DataRole::period, "dates"}});
    const bool holds_nothing = py::len(stock_weights) == 0;
    if (holds_nothing) {
        // Holding nothing: every exposure and return is 0.0.
        py::tuple nothing = nb::zero_stock_holding(nb::requested_dates(days));
        stock_weights = nothing[0];
        stock_returns = nothing[1];
    } else {
        stock_returns = returns_on_weights(stock_weights, stock_returns);
        const nb::CheckClock clock;
        checks.weights(stock_weights, "stock_weights");
        checks.returns(stock_returns, "stock_returns");
        checks.shifted_dating(stock_weights, "stock_weights", days);
        // A date without holdings gets exposures of 0.0, a period wholly past them too; an entry
        // that calls this one (a benchmark's stock factors) tells its own.
        if (door.reads())
            nb::warn_unweighted_dates(
                stock_weights,
                nb::truthy(days.attr("is_monotonic_increasing")) ? days : days.attr("sort_values")(),
                "factor_equity_daily_attribution", "stock_weights");
        // On the weights' rows now: read as they lie.
        nb::warn_unreturned(stock_weights, nb::view(nb::series_numbers(stock_returns, "stock_returns")), days,
                            "factor_equity_daily_attribution", "stock_returns");
    }
    py::object held = stock_weights.attr("index");
    // The rows are read in place: no copy of the caller's series, and the levels'
    // unused labels are never read.
    const std::size_t held_rows = py::len(held);
    const Level held_dates = level_of(held, 0, held_rows, "stock_weights");
    const Level held_ids = level_of(held, 1, held_rows, "stock_weights");
    const std::vector<std::int64_t> held_days = label_days(held, held_dates, "stock_weights");
    const nb::DoubleArray w = nb::series_numbers(stock_weights, "stock_weights");
    const nb::DoubleArray r = nb::series_numbers(stock_returns, "stock_returns");
    nb::require(
        static_cast<std::size_t>(w.size()) == held_rows && static_cast<std::size_t>(r.size()) == held_rows,
        PyExc_ValueError, "Argument 'stock_returns' must have one value per row of 'stock_weights'");
    py::object order_book_ids = used_labels(held_ids);
    const std::vector<std::int64_t> requested = nb::day_numbers(days, "dates");
    py::object index = result_index(dates, days);

    const Fetched fetched = fetch_loadings(order_book_ids, index, dates, model);
    py::object lindex = fetched.loadings.attr("index");
    const std::size_t loading_rows = py::len(lindex);
    const Level loading_dates = level_of(lindex, 0, loading_rows, "loadings");
    const Level loading_ids = level_of(lindex, 1, loading_rows, "loadings");
    const std::vector<std::int64_t> ldays = effective_days(lindex, loading_dates);
    const StockPlaces places = stock_places(held_ids, loading_ids);
    warn_without_loadings(held_dates, held_days, held_ids, places, w, model);

    py::object columns = fetched.loadings.attr("columns");
    const std::size_t nf = py::len(columns);
    // A frame's cells come out column-major, in place.
    const nb::FloatBlock values = nb::float_block(fetched.loadings.attr("to_numpy")("dtype"_a = "float64"),
                                                  loading_rows, nf, "loadings");

    const fx::DailySums sums = fx::daily_sums({held_dates.codes.rows, held_days, held_ids.codes.rows,
                                               places.held, nb::view(w), nb::view(r), held_dates.used},
                                              {loading_dates.codes.rows, ldays, loading_ids.codes.rows,
                                               places.loaded, values.cells, loading_dates.used});
    const std::vector<double> exposure = fx::carried_to(sums.days, sums.exposure, nf, requested);
    // Holding nothing has no weights to normalise by: its normalised exposures are 0.0 too.
    const std::vector<double> normalized =
        holds_nothing ? exposure : fx::carried_to(sums.days, sums.normalized, nf, requested);

    // Every loading column that is neither a style nor the country factor is an industry.
    py::object styles = nb::module_attr(kModule, "STYLE_FACTORS");
    py::object country = nb::module_attr(kModule, "COUNTRY_FACTORS");
    std::vector<std::size_t> industry_at;
    std::size_t f = 0;
    for (py::handle name : py::list(columns.attr("tolist")())) {
        if (!styles.contains(name) && !country.contains(name)) industry_at.push_back(f);
        ++f;
    }
    std::vector<double> industry_exposure(requested.size() * industry_at.size());
    for (std::size_t i = 0; i < requested.size(); ++i)
        for (std::size_t c = 0; c < industry_at.size(); ++c)
            industry_exposure[i * industry_at.size() + c] = exposure[i * nf + industry_at[c]];
    const std::vector<double> industry_returns = fx::factor_returns(sums, requested, exposure, industry_at);

    py::object industry_columns =
        columns.attr("take")(nb::int64_array({industry_at.begin(), industry_at.end()}));
    py::dict out;
    out["exposure"] = nb::frame(exposure, index, columns);
    out["normalized_exposure"] = nb::frame(normalized, index, columns);
    out["industry_exposure"] = nb::frame(industry_exposure, index, industry_columns);
    out["industry_returns"] = nb::frame(industry_returns, index, industry_columns);
    return out;
}

// Per-date exposure of the loadings' own dates, moved onto the requested dates.
py::object _safe_multiply(py::object weights, py::object loadings, py::object dates) {
    const nb::Door door("_safe_multiply");
    if (door.reads()) {
        nb::require_series(weights, "weights");
        nb::require_frame(loadings, "loadings");
    }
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
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("Dict") = py::module_::import("typing").attr("Dict");
    m.attr("lumeport") = nb::client();
    py::module_ constants = py::module_::import("norvane.analysis.stock_factor.const");
    m.attr("STYLE_FACTORS") = constants.attr("STYLE_FACTORS");
    m.attr("COUNTRY_FACTORS") = constants.attr("COUNTRY_FACTORS");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");
    m.attr("StockFactorModel") = py::module_::import("norvane.const").attr("StockFactorModel");

    nb::def(m, "factor_equity_daily_attribution", &factor_equity_daily_attribution,
            std::string(kDoc) + doc::factor_equity_daily_attribution, py::arg("stock_weights"),
            py::arg("stock_returns"), py::arg("dates"), py::arg("model"));
    nb::def(m, "_safe_multiply", &_safe_multiply, "", py::arg("weights"), py::arg("loadings"),
            py::arg("dates"));
}
