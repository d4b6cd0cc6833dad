// norvane.analysis.bond_factor.attribution. Until the module frame with the
// cash-flow engine lands, this holds the timing decorator and the daily terms.
#include "bridge/bridge.hpp"
#include "modules/analysis/bond_factor/daily_terms.hpp"

namespace py = pybind11;

namespace {
py::object profile(py::object func) {
    py::object qualname = func.attr("__name__");
    return py::cpp_function([func, qualname](py::args args, py::kwargs kwargs) {
        py::object time = py::module_::import("time").attr("time");
        py::object start = time();
        auto log = [&] {
            py::object spent = time() - start;
            py::module_::import("logging").attr("debug")(py::str(qualname) + py::str(" cost ") +
                                                         py::str(spent) + py::str(" seconds"));
        };
        try {
            py::object r = func(*args, **kwargs);
            log();
            return r;
        } catch (...) {
            log();
            throw;
        }
    });
}
}  // namespace

PYBIND11_MODULE(attribution, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("profile") = py::cpp_function(&profile, py::arg("func"));
    norvane::attribution::daily_terms::define(m, m.attr("profile"));
}
