// Logarithmic (Carino) linking coefficients: a day's attribution term times
// its coefficient, summed over the days, gives the term over the period.
#include <span>
#include <string>

#include "bridge/bridge.hpp"
#include "core/linking.hpp"

namespace nb = norvane::bridge;
namespace lk = norvane::core::linking;
namespace py = pybind11;
using namespace pybind11::literals;

namespace {

constexpr const char* kBelowMinusOne = "组合日收益率小于负1, 无法分析";

constexpr const char* linking_coef_doc = R"(
    计算连接系数，用于将单日收益率连接成完整时间段的收益率
    多期归因收益 = SUM(单期i归因的收益 * 连接系数)

    :param p_returns: 组合日收益率
    :param b_returns: 基准日收益率
    :return: 连接系数
    )";

// Python's `a <op> b`, kept as an object: on a series it is a series.
py::object compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The formulas step by step on pandas objects, for inputs the kernel does not take.
py::object linking_coef_by_pandas(const py::object& p_returns, const py::object& b_returns) {
    py::module_ np = nb::np();
    const py::object one = py::int_(1), zero = py::int_(0), minus_one = py::int_(-1);
    // Logarithms at the edge of their domain are absorbed below, not reported.
    py::object errstate = np.attr("errstate")("all"_a = "ignore");
    errstate.attr("__enter__")();
    try {
        // One operation a statement: Python's left-to-right order decides
        // which error a bad operand raises first.
        py::object p_nv = (p_returns + one).attr("prod")();
        py::object b_nv = (b_returns + one).attr("prod")();
        if (nb::truthy(compare(p_nv, zero, Py_LT)) || nb::truthy(compare(b_nv, zero, Py_LT)))
            nb::raise("AnalysisError", kBelowMinusOne);
        if (nb::truthy(compare(p_returns, minus_one, Py_LT).attr("any")()) ||
            nb::truthy(compare(b_returns, minus_one, Py_LT).attr("any")()))
            nb::raise("AnalysisError", kBelowMinusOne);
        py::object a = b_nv;
        if (nb::truthy(compare(p_nv, b_nv, Py_NE))) {
            py::object rise = p_nv - b_nv;
            py::object log_p = np.attr("log")(p_nv);
            a = rise / (log_p - np.attr("log")(b_nv));
        }
        py::object log_p = np.attr("log1p")(p_returns);
        py::object log_ratio = log_p - np.attr("log1p")(b_returns);
        py::object alpha = log_ratio / (p_returns - b_returns);
        py::object limit = one / (one + b_returns);  // Python evaluates the value before the target
        alpha[np.attr("isfinite")(alpha).attr("__invert__")()] = limit;
        py::object result = a * alpha;
        errstate.attr("__exit__")(py::none(), py::none(), py::none());
        return result;
    } catch (...) {
        errstate.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
}

py::object linking_coef(py::object p_returns, py::object b_returns) {
    // int64 returns are exact in a double; anything else takes pandas' own path.
    if (!nb::is_numeric64_series(p_returns) || !nb::is_numeric64_series(b_returns))
        return linking_coef_by_pandas(p_returns, b_returns);

    // The growth factors come from the inputs as given; only the day factors
    // need the two series on common dates.
    const nb::DoubleArray p_given = nb::as_doubles(p_returns);
    const nb::DoubleArray b_given = nb::as_doubles(b_returns);
    const double p_nv = lk::growth_factor(nb::view(p_given));
    const double b_nv = lk::growth_factor(nb::view(b_given));
    // The product test alone lets an even number of days below -1 through.
    if (p_nv < 0 || b_nv < 0 || lk::has_return_below_minus_one(nb::view(p_given)) ||
        lk::has_return_below_minus_one(nb::view(b_given)))
        nb::raise("AnalysisError", kBelowMinusOne);
    const double a = lk::period_scale(p_nv, b_nv);

    py::object index = p_returns.attr("index");
    nb::DoubleArray p = p_given, b = b_given;
    if (!nb::truthy(index.attr("equals")(b_returns.attr("index")))) {
        // pandas' own outer join: the label order and the missing cells of
        // the arithmetic that the formulas describe.
        py::tuple aligned = p_returns.attr("align")(b_returns, "join"_a = "outer", "copy"_a = false);
        index = aligned[0].attr("index");
        p = nb::as_doubles(aligned[0]);
        b = nb::as_doubles(aligned[1]);
    }
    py::array_t<double> out(p.size());
    lk::coefficients(nb::view(p), nb::view(b), a, {out.mutable_data(), static_cast<std::size_t>(out.size())});
    py::object name = nb::pd().attr("core").attr("ops").attr("get_op_result_name")(p_returns, b_returns);
    return nb::pd().attr("Series")(out, "index"_a = index, "name"_a = name, "copy"_a = false);
}

}  // namespace

PYBIND11_MODULE(linking, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("AnalysisError") = py::module_::import("norvane.exceptions").attr("AnalysisError");

    m.def("linking_coef", &linking_coef, py::arg("p_returns"), py::arg("b_returns"), linking_coef_doc);
}
