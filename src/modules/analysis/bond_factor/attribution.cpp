// Bond factor attribution, norvane.analysis.bond_factor.attribution: the
// module's imported names, its timing decorator `profile`, and the
// registration of its functions in the order the module defines them. The
// work is in three units beside this one: the driver and bond-index store
// (driver.cpp), the daily factor terms (daily_terms.cpp) and the bond cash
// flows (cash_flows.cpp).
#include <pybind11/eval.h>

#include "modules/analysis/bond_factor/attribution.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
using namespace pybind11::literals;

namespace norvane::bond_factor {

namespace {

constexpr const char* kDoc =
    "\n债券因子归因\n\nNotes：\n    1. 昨日持仓在今天有持仓收益，所有持仓和收益差一天\n\n";

// ---- profile ---------------------------------------------------------------------
//
// A Python closure, because callers see it as one: its wrapper is a plain
// function named `wrapper` that binds as a method in a class body, keeps
// `func` and the module's logger (a child of the package's), and times even a
// call that raises. Never the module-level logging.debug: it gives the root
// logger a handler, and every library's records then print.

constexpr const char* kProfileSource = R"py(
def profile(func):
    import logging

    logger = logging.getLogger(__name__)

    def wrapper(*args, **kwargs):
        start = time.time()
        try:
            return func(*args, **kwargs)
        finally:
            logger.debug(func.__qualname__ + " cost " + str(time.time() - start) + " seconds")

    return wrapper
)py";

// A plain function forwarding to a C++ one under the qualified name that the
// timing line reports (a C++ function's own reads "PyCapsule.<name>").
constexpr const char* kNamedSource = R"py(
def named(impl, name, qualname):
    def call(*args, **kwargs):
        return impl(*args, **kwargs)

    call.__name__ = name
    call.__qualname__ = qualname
    return call
)py";

}  // namespace

py::object profiled(const py::module_& m, const py::cpp_function& impl, const char* name,
                    const char* qualname) {
    py::dict scope;
    // The module's own name: a warning raised below points past these frames, at the caller's line.
    scope["__name__"] = m.attr("__name__");
    py::exec(kNamedSource, scope);
    return m.attr("profile")(scope["named"](impl, name, qualname));
}

}  // namespace norvane::bond_factor

PYBIND11_MODULE(attribution, m) {
    namespace bf = norvane::bond_factor;
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    nb::decide_pandas_internals();
    m.doc() = bf::kDoc;

    m.attr("calendar") = py::module_::import("calendar");
    m.attr("time") = py::module_::import("time");
    m.attr("defaultdict") = py::module_::import("collections").attr("defaultdict");
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("interp1d") = py::module_::import("scipy.interpolate").attr("interp1d");
    m.attr("relativedelta") = py::module_::import("dateutil.relativedelta").attr("relativedelta");
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    m.attr("analysis_context") = py::module_::import("norvane.analysis.context").attr("analysis_context");
    m.attr("get_benchmark_daily_return") =
        py::module_::import("norvane.analysis.benchmark").attr("get_benchmark_daily_return");
    py::module_ exceptions = py::module_::import("norvane.exceptions");
    m.attr("NoData") = exceptions.attr("NoData");
    m.attr("InvalidInput") = exceptions.attr("InvalidInput");
    m.attr("calc_tiltpick_attribution") =
        py::module_::import("norvane.analysis.tiltpick").attr("calc_tiltpick_attribution");
    m.attr("get_cache_mongo_database") =
        py::module_::import("norvane.analysis.cache").attr("get_cache_mongo_database");
    m.attr("basketmix") = py::module_::import("norvane.marketdata.basketmix");
    m.attr("credit_sector_score") =
        py::module_::import("norvane.analysis.ratingrank").attr("credit_sector_score");
    m.attr("MongoCollections") = py::module_::import("norvane.const").attr("MongoCollections");
    m.attr("lumeport") = nb::client();

    py::exec(bf::kProfileSource, m.attr("__dict__"));
    // `f` under the module's `profile`, named so that a wrong call names it.
    const auto timed = [&m](const char* name, auto f, auto... args) {
        return bf::profiled(m, py::cpp_function(f, py::name(name), args...), name, name);
    };

    // ---- the driver
    nb::def(m, "multiperiod_bond_factor_attribution", &bf::multiperiod_bond_factor_attribution, "",
            py::arg("daily_weights"), py::arg("daily_returns"), py::arg("benchmark"),
            py::arg("leverage_ratio") = py::none());
    nb::def(m, "_multiperiod_bond_factor_attribution", &bf::_multiperiod_bond_factor_attribution, "",
            py::arg("daily_weights"), py::arg("daily_returns"), py::arg("benchmark"),
            py::arg("leverage_ratio"));

    // ---- bond daily factor terms
    m.attr("daily_holding_factor_attribution") =
        timed("daily_holding_factor_attribution", &bf::daily_holding_factor_attribution,
              py::arg("daily_weights"), py::arg("start_date"), py::arg("end_date"));
    nb::def(m, "_get_china_bond_valuation", &bf::_get_china_bond_valuation, "", py::arg("bond_list"),
            py::arg("start_date"), py::arg("end_date"));
    nb::def(m, "daily_bond_factor_attribution_terms", &bf::daily_bond_factor_attribution_terms, "",
            py::arg("bond_list"), py::arg("start_date"), py::arg("end_date"));
    m.attr("collect_data") =
        timed("collect_data", &bf::collect_data, py::arg("bond_list"), py::arg("start_date"),
              py::arg("end_date"), py::arg("chinabond_valuations"));
    m.attr("calc_daily_holding_returns") =
        timed("calc_daily_holding_returns", &bf::calc_daily_holding_returns, py::arg("chinabond_valuations"));
    nb::def(m, "ytm_price", &bf::ytm_price, "", py::arg("cash_flow"), py::arg("ytm"),
            py::arg("coupon_frequency"));
    m.attr("calc_one_day_attribution_terms") = timed(
        "calc_one_day_attribution_terms", &bf::calc_one_day_attribution_terms, py::arg("bond_information"),
        py::arg("current_gov_curve"), py::arg("current_valuations"), py::arg("current_gov_spot_curve"),
        py::arg("previous_exposures"), py::arg("previous_valuations"), py::arg("previous_gov_curve"),
        py::arg("previous_gov_spot_curve"), py::arg("previous_cash_flows"), py::arg("principal_payment"),
        py::arg("previous_curve_data"));
    m.attr("calc_daily_attribution_terms") =
        timed("calc_daily_attribution_terms", &bf::calc_daily_attribution_terms, py::arg("basic_infos"),
              py::arg("chinabond_valuations"), py::arg("gov_curves"), py::arg("gov_spot_curves"),
              py::arg("exposures"), py::arg("cash_flow_builder"), py::arg("trading_dates"),
              py::arg("principal_payments"), py::arg("curve_data"));
    nb::def(m, "calc_sector_spread_return", &bf::calc_sector_spread_return, "", py::arg("bond_weights"),
            py::arg("classification_exposures"), py::arg("spread_returns"));

    // ---- the bond-index store
    nb::def(m, "get_bond_index_attributions", &bf::get_bond_index_attributions, "", py::arg("benchmark"),
            py::arg("start_date"), py::arg("end_date"));
    nb::def(m, "_find_cache_missed_period", &bf::_find_cache_missed_period, "", py::arg("collection"),
            py::arg("benchmark"), py::arg("start_date"), py::arg("end_date"));
    nb::def(m, "calc_bond_index_attributions", &bf::calc_bond_index_attributions, "", py::arg("benchmark"),
            py::arg("start_date"), py::arg("end_date"));
    nb::def(m, "save_bond_index_attributions", &bf::save_bond_index_attributions, "", py::arg("collection"),
            py::arg("benchmark"), py::arg("return_terms"), py::arg("sector_weights"),
            py::arg("sector_spread_returns"));
    nb::def(m, "get_index_attributions_from_cache", &bf::get_index_attributions_from_cache, "",
            py::arg("collection"), py::arg("benchmark"), py::arg("start_date"), py::arg("end_date"));

    // ---- bond cash flows
    m.attr("CashFlowBuilder") = bf::make_cash_flow_builder(m);
    nb::def(m, "collect_option_info", &bf::collect_option_info, "", py::arg("bond_list"));
    nb::def(m, "find_future_exec_date", &bf::find_future_exec_date, "", py::arg("option_info"),
            py::arg("date") = py::none());
    nb::def(m, "get_coupon_rates", &bf::get_coupon_rates, "", py::arg("bond_info"), py::arg("coupon_dates"),
            py::arg("coupon_rate_adjustment"));
    nb::def(m, "get_chinabond_short_maturity_date", &bf::get_chinabond_short_maturity_date, "",
            py::arg("bond_information"), py::arg("date"));
    nb::def(m, "cash_flow_tenor_adjustment", &bf::cash_flow_tenor_adjustment, "", py::arg("cash_flow"),
            py::arg("date"));
    nb::def(m, "calc_cash_flow", &bf::calc_cash_flow, "", py::arg("bond_info"), py::arg("bond_prepayment"),
            py::arg("coupon_rate_adjustment"));
    bf::remember_cash_flow_functions(m);

    // ---- bond daily factor terms, the module's last name
    nb::def(m, "get_classification_exposure", &bf::get_classification_exposure, "",
            py::arg("china_valuations"));
}
