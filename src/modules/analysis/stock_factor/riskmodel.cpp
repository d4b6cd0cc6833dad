// Period attribution of a portfolio and its benchmark to the factors of the
// stock risk model: linked factor, specific and other returns, mean exposures,
// and each item's contribution to the volatility of the daily return.
#include <span>
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "riskmodel_doc.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = riskmodel_doc;
using namespace pybind11::literals;

namespace {

// Splits each side's daily return into exposure times factor return, a specific remainder and an
// other part, for portfolio, benchmark and their difference. Everything is first put on the union
// of both sides' exposure dates, so the later arithmetic meets equal rows and columns. The daily
// frames then feed two results: a dot product with linking coefficients gives period returns, and
// covariances give risk contributions. Mean exposures come from the filled exposure frames. Factor
// returns and default linking are reached through attributes that the module initialiser must have
// set before the first call.
constexpr const char* kModule = "norvane.analysis.stock_factor.riskmodel";

// Python's __debug__ is false under the -O switch, so the date check that depends on it disappears
// there just as a Python assert would.
bool assertions_enabled() {
    return nb::truthy(nb::builtin("__debug__"));
}

// Position by position; indexes of different lengths are refused in the same
// words before pandas would compare them.
void require_same_dates(const py::object& loadings, const py::object& returns, const char* side) {
    py::object dates = loadings.attr("index");
    py::object stock_dates = returns.attr("index");
    const auto n = py::len(dates);
    const auto m = py::len(stock_dates);
    // The length test comes first and short-circuits, so the elementwise comparison only runs on
    // indexes of equal length. Equal dates in a different order still count as different.
    const bool same = n == m && nb::truthy(dates.attr("__eq__")(stock_dates).attr("all")());
    nb::require(same, PyExc_AssertionError,
                std::string("the dates of ") + side + "_loadings differ from those of " + side +
                    "_stock_holding_returns (" + std::to_string(n) + " dates against " + std::to_string(m) +
                    "): give the stock return on the dates of the exposures");
}

// Exposures on every analysis date: a date a frame lacks keeps its last
// earlier row, and what is still missing counts as no exposure.
py::object filled_exposure(const py::object& loadings, const py::object& dates) {
    // The order matters: carrying forward comes before the zero fill, or gaps would turn into 0.0
    // instead of the last exposure. With 0.5 on day one, nothing on day two and 0.7 on day three,
    // the result is 0.5, 0.5, 0.7; a frame that starts on day two has 0.0 on day one. A NaN within
    // a given row is filled the same way.
    return loadings.attr("reindex")(dates, "copy"_a = false).attr("ffill")().attr("fillna")(0.0);
}

// Unlike an exposure, a return is not carried forward: a date the series lacks earned 0.0. The
// fill value applies only to rows that the reindex adds, and dates outside the analysis dates are
// dropped.
py::object on_dates(const py::object& returns, const py::object& dates) {
    return returns.attr("reindex")(dates, "fill_value"_a = 0.0);
}

// Factor columns, then the stock return the factors leave unexplained, then
// what the holdings other than stocks earned.
py::object contributions(const py::object& exposure, const py::object& factor_returns,
                         const py::object& stock, const py::object& other) {
    py::object frame = exposure * factor_returns;
    // Summed before the two extra columns are added, so it covers factors only. With exposure 0.5,
    // factor return 0.02 and stock return 0.03, the factor gives 0.01 and the specific return is
    // 0.02. Each row therefore adds up to the stock return plus the other return.
    py::object factor_sum = frame.attr("sum")("axis"_a = 1);
    frame[py::str("specific_return")] = stock - factor_sum;
    frame[py::str("other")] = other;
    return frame;
}

// Each column's covariance with the side's partner, over the standard
// deviation of the side's whole return. Fewer than two dates give NaN: a
// covariance needs two pairs (numpy would warn rather than answer).
py::object risk_contributions(const py::object& frame, const py::object& whole, const py::object& partner,
                              const py::object& labels) {
    py::object sigma = whole.attr("std")();
    // A return that never varies would make the division below 0/0, so every label gets 0.0. A NaN
    // deviation does not equal 0.0 and passes on to give NaN.
    if (nb::equals(sigma, py::float_(0.0))) return nb::pd().attr("Series")(0.0, "index"_a = labels);
    py::list covariances;
    // Covariance is additive over columns, so when the partner is the whole return and the columns
    // sum to it, the contributions sum to its standard deviation. For whole returns 0.01 and 0.03
    // made of columns (0.01, 0.01) and (0.00, 0.02), the covariances are 0 and 0.0002; divided by
    // about 0.01414 they give 0 and 0.01414.
    for (py::handle column : frame.attr("columns"))
        covariances.append(frame[column].attr("cov")(partner, "min_periods"_a = 2));
    return nb::pd().attr("Series")(covariances, "index"_a = frame.attr("columns"), "dtype"_a = "float64") /
           sigma;
}

// Adds the two labels that contributions() puts beside the factors; they have no exposure, so they
// carry no number. The copy keeps the series passed in unchanged.
py::object with_unexposed_labels(py::object means) {
    means = means.attr("copy")();
    means.attr("loc")[py::str("specific_return")] = py::none();
    means.attr("loc")[py::str("other")] = py::none();
    return means;
}

// Exposure frames, return series and, unless None, linking series: refused by
// name before the date check reads them.
void require_kinds(const py::object& p_loadings, const py::object& b_loadings, const py::object& p_stock,
                   const py::object& b_stock, const py::object& p_whole, const py::object& b_whole,
                   const py::object& p_linking, const py::object& b_linking) {
    nb::require_frame_of_numbers(p_loadings, "p_loadings");
    nb::require_frame_of_numbers(b_loadings, "b_loadings");
    nb::require_series_of_numbers(p_stock, "p_stock_holding_returns");
    nb::require_series_of_numbers(b_stock, "b_stock_holding_returns");
    nb::require_series_of_numbers(p_whole, "p_holding_returns");
    nb::require_series_of_numbers(b_whole, "b_holding_returns");
    if (!p_linking.is_none()) nb::require_series_of_numbers(p_linking, "portfolio_linking");
    if (!b_linking.is_none()) nb::require_series_of_numbers(b_linking, "benchmark_linking");
}

// An exposure to a column that names no factor of the model would be left
// out of every sum in silence, its return counted as specific.
void require_factor_columns(const py::object& loadings, const py::object& factors, const py::object& model,
                            const char* name) {
    // Only surplus columns are refused. A model factor that the frame lacks is allowed and later
    // gets an exposure of 0 when the columns are reindexed.
    for (py::handle column : loadings.attr("columns")) {
        if (factors.contains(column)) continue;
        nb::raise_builtin(PyExc_ValueError,
                          nb::argument_text(name, "riskmodel_attribution") + ": the column " +
                              std::string(py::repr(column)) + " names no factor of model " +
                              std::string(py::str(model)) + nb::near_label_note(column, factors) +
                              "; give the exposures under the names of the model's factor returns");
    }
}

py::object linking(const py::object& given, const py::object& returns) {
    if (!given.is_none()) return given;
    // Without given coefficients they are derived from the side's own whole return, with a series
    // of zeros on the same dates as the second argument.
    py::object zeros = nb::pd().attr("Series")(0.0, "index"_a = returns.attr("index"));
    return nb::module_attr(kModule, "linking_coef")(returns, zeros);
}

py::object riskmodel_attribution(py::object p_loadings, py::object b_loadings,
                                 py::object p_stock_holding_returns, py::object b_stock_holding_returns,
                                 py::object p_holding_returns, py::object b_holding_returns,
                                 py::object portfolio_linking, py::object benchmark_linking,
                                 py::object model) {
    const nb::Door door("riskmodel_attribution");
    // Holding pointers lets the loops below replace the arguments themselves. The two exposure
    // frames must stay first, because the loops split the array after two entries to apply
    // different rules for NaN.
    const std::pair<py::object*, const char*> arguments[] = {
        {&p_loadings, "p_loadings"},
        {&b_loadings, "b_loadings"},
        {&p_stock_holding_returns, "p_stock_holding_returns"},
        {&b_stock_holding_returns, "b_stock_holding_returns"},
        {&p_holding_returns, "p_holding_returns"},
        {&b_holding_returns, "b_holding_returns"},
        {&portfolio_linking, "portfolio_linking"},
        {&benchmark_linking, "benchmark_linking"}};
    // When the door does not read, the arguments are used as they come: no conversion, kind check
    // or date comparison takes place.
    if (door.reads()) {
        nb::read_model(model, "model");
        // Missing exposures are 0.0 by the model's own rule; every other number is read as given.
        for (auto [value, name] : std::span(arguments).first(2))
            *value = nb::require_numbers(*value, name, nb::NaN::kept);
        for (auto [value, name] : std::span(arguments).subspan(2)) *value = nb::require_numbers(*value, name);
        require_kinds(p_loadings, b_loadings, p_stock_holding_returns, b_stock_holding_returns,
                      p_holding_returns, b_holding_returns, portfolio_linking, benchmark_linking);
        // Read on the sorted union of their dates: each date once, in any order.
        for (auto [value, name] : arguments) *value = nb::read_dated(*value, name, nb::Days::request);
        if (assertions_enabled()) {
            require_same_dates(p_loadings, p_stock_holding_returns, "p");
            require_same_dates(b_loadings, b_stock_holding_returns, "b");
        }
    }
    // A date known to either side is analysed for both. With exposures on days 1 and 2 for the
    // portfolio and 2 and 3 for the benchmark, all three days count, and the side that lacks a day
    // gets filled exposures and a return of 0.0.
    py::object dates = p_loadings.attr("index").attr("union")(b_loadings.attr("index")).attr("sort_values")();

    py::object p_filled = filled_exposure(p_loadings, dates);
    py::object b_filled = filled_exposure(b_loadings, dates);
    // The means run over every analysis date, carried and zero-filled rows included, and keep the
    // columns each side was given, since the reindex to the model's factors comes later.
    py::object p_mean = p_filled.attr("mean")();
    py::object b_mean = b_filled.attr("mean")();

    // The sorted dates give the first and last day of the request, so the sort above must come
    // before this.
    py::object factor_returns = nb::module_attr(kModule, "get_factor_return")(
        dates[py::int_(0)], dates[py::int_(-1)], "model"_a = model);
    py::object factors = factor_returns.attr("columns");
    if (door.reads()) {
        require_factor_columns(p_loadings, factors, model, "p_loadings");
        require_factor_columns(b_loadings, factors, model, "b_loadings");
    }
    const nb::InputChecks checks("riskmodel_attribution");
    checks.returns(p_stock_holding_returns, "p_stock_holding_returns");
    checks.returns(b_stock_holding_returns, "b_stock_holding_returns");
    checks.fund_returns(p_holding_returns, "p_holding_returns", py::none(), py::none(), false);
    checks.fund_returns(b_holding_returns, "b_holding_returns", py::none(), py::none(), false);
    // Has to run before the reindex below, after which every analysis date would be present and
    // the gaps could no longer be told.
    nb::warn_undated(factor_returns.attr("index"), dates,
                     ("factor returns of model " + std::string(py::str(model))).c_str(),
                     "every factor return is 0.0 there", "riskmodel_attribution", "p_loadings",
                     nb::DataRole::period);
    // With factor returns of 0 on a date, that date's whole stock return falls into the specific
    // return.
    factor_returns = factor_returns.attr("reindex")(dates).attr("fillna")(0);
    // Gives both sides the factor columns in one order, so the products and the
    // portfolio-benchmark difference leave no unmatched column, which pandas would fill with NaN.
    py::object p_exposure =
        p_filled.attr("reindex")("index"_a = dates, "columns"_a = factors, "fill_value"_a = 0);
    py::object b_exposure =
        b_filled.attr("reindex")("index"_a = dates, "columns"_a = factors, "fill_value"_a = 0);

    py::object p_stock = on_dates(p_stock_holding_returns, dates);
    py::object b_stock = on_dates(b_stock_holding_returns, dates);
    py::object p_whole = on_dates(p_holding_returns, dates);
    py::object b_whole = on_dates(b_holding_returns, dates);
    py::object active_stock = p_stock - b_stock;
    py::object p_other = p_whole - p_stock;
    py::object b_other = b_whole - b_stock;

    py::object p_frame = contributions(p_exposure, factor_returns, p_stock, p_other);
    py::object b_frame = contributions(b_exposure, factor_returns, b_stock, b_other);
    // The split is linear, so this equals the portfolio frame minus the benchmark frame: exposures
    // 0.5 and 0.3 with a factor return of 0.02 give 0.004, which is 0.010 less 0.006.
    py::object a_frame =
        contributions(p_exposure - b_exposure, factor_returns, active_stock, p_other - b_other);

    py::object labels = p_frame.attr("columns");
    py::object p_risk = risk_contributions(p_frame, p_whole, p_whole, labels);
    py::object b_risk = risk_contributions(b_frame, b_whole, b_stock, labels);
    py::object a_risk = risk_contributions(a_frame, p_whole - b_whole, active_stock, labels);

    // Taken from the plain means, before the labels without a number are added to either side.
    py::object active_mean = with_unexposed_labels(p_mean - b_mean);
    p_mean = with_unexposed_labels(p_mean);
    b_mean = with_unexposed_labels(b_mean);

    // The dot product weights each day's row by its coefficient and sums over dates: coefficients
    // 1.0 and 1.1 on 0.01 and 0.02 give 0.032. pandas matches the two by date and raises an error
    // if either has a date the other lacks, so given coefficients must cover exactly the analysis
    // dates.
    py::object p_return = linking(portfolio_linking, p_whole).attr("dot")(p_frame);
    py::object b_return = linking(benchmark_linking, b_whole).attr("dot")(b_frame);

    py::dict out;
    out["portfolio_return"] = p_return;
    out["portfolio_exposure"] = p_mean;
    out["benchmark_return"] = b_return;
    out["benchmark_exposure"] = b_mean;
    out["portfolio_risk"] = p_risk;
    out["benchmark_risk"] = b_risk;
    out["active_risk"] = a_risk;
    out["active_exposure"] = active_mean;
    // Each side is linked with its own coefficients before subtracting, so this is not a linking
    // of the daily active frame.
    out["active_return"] = p_return - b_return;
    return out;
}

constexpr const char* kDoc = R"(
    :param p_loadings: 组合因子暴露度
    :param b_loadings: 基准因子暴露度
    :param p_stock_holding_returns: 组合股票日收益率
    :param b_stock_holding_returns: 基准股票日收益率
    :param p_holding_returns: 组合日收益率
    :param b_holding_returns: 基准日收益率
    :param portfolio_linking: 组合连接系数
    :param benchmark_linking: 基准连接系数
    :param model: 使用的因子数据模型版本
    :return: dict
        portfolio_return: 组合各因子收益，含特异收益率
        portfolio_exposure: 组合对各因子的暴露度均值
        benchmark_return: 基准各因子收益，含特异收益率
        benchmark_exposure: 基准对各因子的暴露度均值
        portfolio_risk: 组合各因子风险贡献
        benchmark_risk: 基准各因子风险贡献
        active_risk: 主动风险暴露
        active_exposure: 组合对各因子的主动暴露度均值
        active_return: 组合对因子的主动收益
    )";

}  // namespace

PYBIND11_MODULE(riskmodel, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    // This attribute and get_factor_return below are looked up by name during a call, so renaming
    // either one here breaks the attribution.
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    py::object models = py::module_::import("norvane.const").attr("StockFactorModel");
    m.attr("StockFactorModel") = models;
    m.attr("get_factor_return") = nb::client_fn("get_factor_return");

    nb::def(m, "riskmodel_attribution", &riskmodel_attribution,
            std::string(kDoc) + doc::riskmodel_attribution, py::arg("p_loadings"), py::arg("b_loadings"),
            py::arg("p_stock_holding_returns"), py::arg("b_stock_holding_returns"),
            py::arg("p_holding_returns"), py::arg("b_holding_returns"),
            py::arg("portfolio_linking") = py::none(), py::arg("benchmark_linking") = py::none(),
            py::arg("model") = models.attr("V1"));
}
