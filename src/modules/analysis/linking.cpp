// Logarithmic (Carino) linking coefficients: a day's attribution term times
// its coefficient, summed over the days, gives the term over the period.
#include <string>
#include <tuple>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/linking.hpp"
#include "linking_doc.hpp"

namespace nb = norvane::bridge;
namespace lk = norvane::core::linking;
namespace py = pybind11;
namespace doc = linking_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kBelowMinusOne = "组合日收益率小于负1, 无法分析";

// The first daily return below -1 of either series, with what usually causes one.
std::string below_minus_one_hint(const py::object& p_returns, const nb::DoubleArray& p,
                                 const py::object& b_returns, const nb::DoubleArray& b) {
    for (auto [series, values, name] :
         {std::tuple{&p_returns, &p, "p_returns"}, std::tuple{&b_returns, &b, "b_returns"}})
        for (py::ssize_t i = 0; i < values->size(); ++i) {
            if (!(values->data()[i] < -1.0)) continue;
            return std::string(name) + " holds " + std::string(py::repr(py::float_(values->data()[i]))) +
                   " on " + nb::label_text(series->attr("index")[py::int_(i)]) +
                   ": a day cannot lose more than everything. Weights or returns look " + nb::kPercentHint +
                   ".";
        }
    return {};
}

constexpr const char* linking_coef_doc = R"(
    计算连接系数，用于将单日收益率连接成完整时间段的收益率
    多期归因收益 = SUM(单期i归因的收益 * 连接系数)

    :param p_returns: 组合日收益率
    :param b_returns: 基准日收益率
    :return: 连接系数
    )";

py::object linking_coef(py::object p_returns, py::object b_returns) {
    // Booleans, integers and nullable numbers are taken as float64; anything
    // else is refused by name.
    const nb::DoubleArray p_given = nb::series_numbers(p_returns, "p_returns");
    const nb::DoubleArray b_given = nb::series_numbers(b_returns, "b_returns");
    // The two series meet by date: in any order, but each date once.
    p_returns = nb::read_dated(p_returns, "p_returns", nb::Days::once);
    b_returns = nb::read_dated(b_returns, "b_returns", nb::Days::once);

    // The growth factors come from the inputs as given; only the day factors
    // need the two series on common dates.
    const double p_nv = lk::growth_factor(nb::view(p_given));
    const double b_nv = lk::growth_factor(nb::view(b_given));
    // The product test alone lets an even number of days below -1 through.
    if (p_nv < 0 || b_nv < 0 || lk::has_return_below_minus_one(nb::view(p_given)) ||
        lk::has_return_below_minus_one(nb::view(b_given))) {
        py::object error = nb::module_attr("norvane.analysis.linking", "AnalysisError")(kBelowMinusOne);
        error.attr("add_note")(below_minus_one_hint(p_returns, p_given, b_returns, b_given));
        nb::raise_object(error);
    }
    // Below -1, -inf is refused above; inf is no return either.
    nb::require_numbers(p_returns, "p_returns", nb::NaN::kept);
    nb::require_numbers(b_returns, "b_returns", nb::NaN::kept);
    const double a = lk::period_scale(p_nv, b_nv);

    py::object index = p_returns.attr("index");
    nb::DoubleArray p = p_given, b = b_given;
    if (!nb::truthy(index.attr("equals")(b_returns.attr("index")))) {
        // pandas' own outer join: the label order and the missing cells of
        // the arithmetic that the formulas describe.
        py::tuple aligned = p_returns.attr("align")(b_returns, "join"_a = "outer", "copy"_a = false);
        index = aligned[0].attr("index");
        p = nb::series_numbers(aligned[0], "p_returns");
        b = nb::series_numbers(aligned[1], "b_returns");
    }
    std::vector<double> out(static_cast<std::size_t>(p.size()));
    lk::coefficients(nb::view(p), nb::view(b), a, out);
    py::object name = nb::pd().attr("core").attr("ops").attr("get_op_result_name")(p_returns, b_returns);
    return nb::series(out, index, name);
}

}  // namespace

PYBIND11_MODULE(linking, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("AnalysisError") = py::module_::import("norvane.exceptions").attr("AnalysisError");

    nb::def(m, "linking_coef", &linking_coef, std::string(linking_coef_doc) + doc::linking_coef,
            py::arg("p_returns"), py::arg("b_returns"));
}
