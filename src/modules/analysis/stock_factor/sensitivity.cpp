// Sensitivity of a portfolio's excess return to each factor of the stock risk
// model: least squares on all factor returns and the benchmark's excess return,
// over up to three nested windows that start on the first date.
#include <array>
#include <cstdio>
#include <string>

#include "bridge/bridge.hpp"
#include "sensitivity_doc.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = sensitivity_doc;
using namespace pybind11::literals;

namespace {

// Helpers and library objects are fetched by name under this module path, so each name asked for
// has to be set in the module initialiser below. One call of sensitivity_analysis takes factor
// returns and the risk-free rate this way, puts both series on the factor dates, then fits one
// regression per window end.
constexpr const char* kModule = "norvane.analysis.stock_factor.sensitivity";
// Must differ from each factor's name, as assigning this column would otherwise replace that
// factor's returns.
constexpr const char* kBenchmarkColumn = "benchmark";

py::object get_factor_return(py::object start_date, py::object end_date, py::object model) {
    const nb::Door door("get_factor_return");
    if (door.reads()) {
        nb::read_model(model, "model");
        start_date = nb::read_day(start_date, "start_date");
        end_date = nb::read_day(end_date, "end_date");
    }
    return nb::ask_call("get_factor_return", py::make_tuple(start_date, end_date),
                        py::dict("method"_a = "explicit", "model"_a = model));
}

// The three window ends: the step and the date they count from follow the
// span of the period in calendar days.
std::array<py::object, 3> window_ends(const py::object& first, const py::object& last, long span) {
    // The ends come out in ascending order, which the caller's early stop relies on. A span of
    // exactly 1095, 365 or 270 days falls in the lower branch, since the comparisons are strict.
    py::object relativedelta = nb::module_attr(kModule, "relativedelta");
    py::object step;
    bool from_last;
    if (span > 1095) {
        step = relativedelta("years"_a = 1);
        from_last = true;
    } else if (span > 365) {
        step = relativedelta("months"_a = 6);
        // Counting back suits only a span that holds the steps: at 400 days, going back 12 months
        // from the last date would leave a first window of about 35 days, so 547 days still count
        // forward and 548 count back.
        from_last = span > 547.5;
    } else {
        step = relativedelta("months"_a = 3);
        from_last = span > 270;
    }
    std::array<py::object, 3> ends;
    // Each end is one multiplied step from the anchor, not a step from the previous end, so month
    // ends do not drift: 31 January plus 2 x 3 months is 31 July, while going through 30 April
    // would give 30 July.
    for (int k = 0; k < 3; ++k) {
        if (from_last)
            ends[static_cast<std::size_t>(k)] = k == 2 ? last : last - step * py::int_(2 - k);
        else
            ends[static_cast<std::size_t>(k)] = first + step * py::int_(k + 1);
    }
    return ends;
}

std::string day_text(const py::object& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.attr("year").cast<int>(),
                  date.attr("month").cast<int>(), date.attr("day").cast<int>());
    return text;
}

// Least squares gives coefficients and t-statistics only with more dates than
// regressors: with fewer the fit is not unique, and with as many it leaves no
// residual to measure them by (statsmodels answers all the same, t = 0).
void require_more_dates_than_regressors(const py::object& window, std::size_t factor_count,
                                        const py::object& model) {
    const std::size_t dates = py::len(window);
    // The 2 are the constant and the benchmark: with 10 factors there are 12 regressors, so 12
    // dates are refused and 13 pass.
    const std::size_t regressors = factor_count + 2;
    if (dates > regressors) return;
    py::object index = window.attr("index");
    const std::string span =
        dates == 0 ? std::string("none")
                   : "from " + day_text(index[py::int_(0)]) + " to " + day_text(index[py::int_(-1)]);
    nb::raise_builtin(PyExc_ValueError,
                      nb::argument_text("p_daily_returns", "sensitivity_analysis") + ": a window of " +
                          std::to_string(dates) + (dates == 1 ? " date (" : " dates (") + span +
                          ") against " + std::to_string(regressors) + " regressors (a constant, the " +
                          std::to_string(factor_count) + " factor returns of model " +
                          std::string(py::str(model)) +
                          " and the benchmark): a regression needs more dates than regressors; give a period "
                          "of at least " +
                          std::to_string(regressors + 1) + " dates with factor returns");
}

py::list sensitivity_analysis(py::object p_daily_returns, py::object b_daily_returns, py::object model) {
    const nb::Door door("sensitivity_analysis");
    if (door.reads()) {
        nb::read_model(model, "model");
        p_daily_returns = nb::require_numbers(p_daily_returns, "p_daily_returns");
        b_daily_returns = nb::require_numbers(b_daily_returns, "b_daily_returns");
        nb::require_series_of_numbers(p_daily_returns, "p_daily_returns");
        nb::require_series_of_numbers(b_daily_returns, "b_daily_returns");
        p_daily_returns = nb::read_dated(p_daily_returns, "p_daily_returns", nb::Days::period);
        b_daily_returns = nb::read_dated(b_daily_returns, "b_daily_returns", nb::Days::period);
        // Follows Python's assert, which -O turns off. Unchecked, a benchmark date missing from
        // the series would pass silently as a 0 return in the reindex below.
        if (nb::truthy(nb::builtin("__debug__")))
            nb::require(
                nb::truthy(p_daily_returns.attr("index").attr("equals")(b_daily_returns.attr("index"))),
                PyExc_AssertionError, "p_daily_returns and b_daily_returns must stand on the same dates");
    }
    const nb::InputChecks checks("sensitivity_analysis");
    checks.fund_returns(p_daily_returns, "p_daily_returns", py::none(), py::none(), false);
    checks.fund_returns(b_daily_returns, "b_daily_returns", py::none(), py::none(), false);
    // Taken by position, so the dates must ascend for these to bound the period; an empty series
    // raises IndexError here.
    py::object first = p_daily_returns.attr("index")[py::int_(0)];
    py::object last = p_daily_returns.attr("index")[py::int_(-1)];

    // A copy: the benchmark joins the regressors, and the client's frame is the call's memo.
    py::object factors =
        nb::module_attr(kModule, "get_factor_return")(first, last, "model"_a = model).attr("copy")();
    py::object frame_dates = factors.attr("index");
    nb::warn_undated(frame_dates, p_daily_returns.attr("index"),
                     ("factor returns of model " + std::string(py::str(model))).c_str(),
                     "those dates are left out of the regression", "sensitivity_analysis", "p_daily_returns",
                     nb::DataRole::period);
    // The factor dates decide the rows. With returns on days 1, 2 and 4 and factors on days 1, 2
    // and 3, day 4 drops out and day 3 enters as 0. Filling comes before the risk-free rate is
    // subtracted, so day 3 also bears that rate.
    py::object p = p_daily_returns.attr("reindex")(frame_dates, "fill_value"_a = 0.0);
    py::object b = b_daily_returns.attr("reindex")(frame_dates, "fill_value"_a = 0.0);
    py::object risk_free =
        nb::module_attr(kModule, "get_risk_free_rate")(frame_dates[py::int_(0)], frame_dates[py::int_(-1)]);
    p = p - risk_free;
    b = b - risk_free;
    // Listed before the benchmark column is added, so the names cover factors only and the
    // benchmark stays the last regressor; the date check and the record loop both count on this.
    py::list names(factors.attr("columns"));
    factors[py::str(kBenchmarkColumn)] = b;

    const long span = (last - first).attr("days").cast<long>();
    py::object sm = nb::module_attr(kModule, "sm");
    py::list result;
    // Forward-counted ends can pass the last date. From 2024-01-01 to 2024-04-10 the ends are 1
    // April, 1 July and 1 October: the first window ends on 1 April, the second is cut to 10
    // April, and the loop stops before repeating it.
    for (const py::object& end : window_ends(first, last, span)) {
        const bool reaches_last = nb::truthy(end.attr("__ge__")(last));
        py::object window_end = nb::truthy(end.attr("__gt__")(last)) ? last : end;
        // A label slice in loc includes both bounds, and on sorted dates an end that is no trading
        // day still works. The same slice cuts p and the regressors, so their rows match.
        py::object rows = py::slice(first, window_end, py::none());
        py::object window_rows = factors.attr("loc")[rows];
        require_more_dates_than_regressors(window_rows, names.size(), model);
        // By default statsmodels adds no constant when a column is already constant, which would
        // shift the coefficients by one; "add" forces it into first place.
        py::object regressors = sm.attr("add_constant")(window_rows, "has_constant"_a = "add");
        py::object fit = sm.attr("OLS")(p.attr("loc")[rows], regressors).attr("fit")();
        py::list params(fit.attr("params").attr("tolist")());
        py::list tvalues(fit.attr("tvalues").attr("tolist")());
        py::list data;
        // Position 0 is the constant and the last is the benchmark: with 3 factors, params holds 5
        // values and only 1 to 3 are reported.
        for (std::size_t i = 0; i < names.size(); ++i) {
            py::dict record;
            record["factor"] = names[i];
            record["portfolio"] = params[i + 1];
            record["t_statistics"] = tvalues[i + 1];
            data.append(record);
        }
        py::dict window;
        window["date"] = day_text(window_end);
        window["data"] = data;
        result.append(window);
        if (reaches_last) break;
    }
    return result;
}

constexpr const char* kModuleDoc = "\n计算资产组合对各因子的敏感度\n\n使用因子收益率对组合收益率进行回归\n";
constexpr const char* kDoc = R"(
    敏感度分析
    :param p_daily_returns: pd.Series, 组合日收益率
    :param b_daily_returns: pd.Series, 基准日收益率
    )";

}  // namespace

PYBIND11_MODULE(sensitivity, m) {
    py::options options;
    // Keeps pybind11 from putting its generated signature line into the help texts; it lasts as
    // long as the options object.
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.doc() = kModuleDoc;
    m.attr("relativedelta") = py::module_::import("dateutil.relativedelta").attr("relativedelta");
    m.attr("sm") = py::module_::import("statsmodels.api");
    m.attr("lumeport") = nb::client();
    m.attr("get_risk_free_rate") =
        py::module_::import("norvane.analysis.stock_factor.risk").attr("get_risk_free_rate");
    m.attr("StockFactorModel") = py::module_::import("norvane.const").attr("StockFactorModel");

    // The argument names are part of the interface: sensitivity_analysis itself passes model by
    // keyword.
    nb::def(m, "get_factor_return", &get_factor_return, doc::get_factor_return, py::arg("start_date"),
            py::arg("end_date"), py::arg("model"));
    nb::def(m, "sensitivity_analysis", &sensitivity_analysis, std::string(kDoc) + doc::sensitivity_analysis,
            py::arg("p_daily_returns"), py::arg("b_daily_returns"), py::arg("model"));
}
