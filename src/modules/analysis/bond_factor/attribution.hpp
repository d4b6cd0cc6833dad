// What the units of norvane.analysis.bond_factor.attribution share: the
// module's name, the key-rate columns, the module's small private helpers, and
// the functions that attribution.cpp registers in the module's order.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/bonds/factor_terms.hpp"

namespace norvane::bond_factor {

namespace nb = norvane::bridge;
namespace py = pybind11;

inline constexpr const char* kModule = "norvane.analysis.bond_factor.attribution";

// The key-rate columns, one per key tenor of the factor terms, in their order.
inline constexpr std::array<const char*, core::bonds::kKeyTenors.size()> kKeyRateColumns{
    "krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"};

// The tenor in years that a key-rate column names ("krd_3m" is a quarter).
constexpr double tenor_of_column(std::string_view column) {
    double count = 0.0;
    std::size_t i = column.find('_') + 1;
    for (; i < column.size() && column[i] >= '0' && column[i] <= '9'; ++i)
        count = count * 10 + (column[i] - '0');
    return column.substr(i) == "m" ? count / 12.0 : count;
}

constexpr bool columns_name_the_key_tenors() {
    for (std::size_t k = 0; k < kKeyRateColumns.size(); ++k)
        if (tenor_of_column(kKeyRateColumns[k]) != core::bonds::kKeyTenors[k]) return false;
    return true;
}
static_assert(columns_name_the_key_tenors(), "each key-rate column names its key tenor");

// ---- the module's private helpers --------------------------------------------------

// A new list of the texts.
template <class Texts>
py::list text_list(const Texts& texts) {
    py::list out;
    for (const char* text : texts) out.append(py::str(text));
    return out;
}
inline py::list text_list(std::initializer_list<const char*> texts) {
    return text_list<std::initializer_list<const char*>>(texts);
}

// KeyError(key), as a failed lookup of `key` raises it.
[[noreturn]] inline void raise_key_error(py::handle key) {
    nb::raise_builtin_arg(PyExc_KeyError, key);
}

// A date value as a datetime64[ns] stamp (NaT as its sentinel).
inline std::int64_t stamp_of(py::handle value) {
    return nb::pd().attr("Timestamp")(value).attr("value").cast<std::int64_t>();
}

// The stamps of a column or index of dates, whatever its dtype.
inline std::vector<std::int64_t> stamps_of(py::handle values) {
    return nb::int64s(nb::pd().attr("DatetimeIndex")(values).attr("asi8"));
}

// `impl` timed by the module's `profile` under `qualname`, as a decorated
// definition is (attribution.cpp).
py::object profiled(const py::module_& m, const py::cpp_function& impl, const char* name,
                    const char* qualname);

// ---- the driver and the bond-index store (driver.cpp) ----------------------------------

py::object multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns,
                                               py::object benchmark, py::object leverage_ratio);
py::object _multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns,
                                                py::object benchmark, py::object leverage_ratio);
py::object get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date);
py::object _find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                     py::object end_date);
py::object calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date);
void save_bond_index_attributions(py::object collection, py::object benchmark, py::object return_terms,
                                  py::object sector_weights, py::object sector_spread_returns);
py::object get_index_attributions_from_cache(py::object collection, py::object benchmark,
                                             py::object start_date, py::object end_date);
// TypeError, KeyError or ValueError naming `name` unless `weights` is a Series
// of bond weights: numbers on the levels (order_book_id, date), in this
// order, without a missing date and with each (bond, date) once.
void require_bond_weights(py::handle weights, const char* name);

// ---- the daily factor terms (daily_terms.cpp) ---------------------------------------------

py::object daily_holding_factor_attribution(py::object daily_weights, py::object start_date,
                                            py::object end_date);
py::object _get_china_bond_valuation(py::object bond_list, py::object start_date, py::object end_date);
py::object daily_bond_factor_attribution_terms(py::object bond_list, py::object start_date,
                                               py::object end_date);
py::object collect_data(py::object bond_list, py::object start_date, py::object end_date,
                        py::object chinabond_valuations);
py::object calc_daily_holding_returns(py::object chinabond_valuations);
double ytm_price(py::object cash_flow, double ytm, std::optional<double> coupon_frequency);
py::object calc_one_day_attribution_terms(py::object bond_information, py::object current_gov_curve,
                                          py::object current_valuations, py::object current_gov_spot_curve,
                                          py::object previous_exposures, py::object previous_valuations,
                                          py::object previous_gov_curve, py::object previous_gov_spot_curve,
                                          py::object previous_cash_flows, py::object principal_payment,
                                          py::object previous_curve_data);
py::object calc_daily_attribution_terms(py::object basic_infos, py::object chinabond_valuations,
                                        py::object gov_curves, py::object gov_spot_curves,
                                        py::object exposures, py::object cash_flow_builder,
                                        py::object trading_dates, py::object principal_payments,
                                        py::object curve_data);
py::object calc_sector_spread_return(py::object bond_weights, py::object classification_exposures,
                                     py::object spread_returns);
py::object get_classification_exposure(py::object china_valuations);

// ---- bond cash flows (cash_flows.cpp) --------------------------------------------------------

// The class CashFlowBuilder, its get_cash_flow_at timed by the module's `profile`.
py::object make_cash_flow_builder(py::module_& m);
py::object collect_option_info(py::object bond_list);
py::object find_future_exec_date(py::object option_info, py::object date);
py::object get_coupon_rates(py::object bond_info, py::object coupon_dates, py::object coupon_rate_adjustment);
py::object get_chinabond_short_maturity_date(py::object bond_information, py::object date);
py::object cash_flow_tenor_adjustment(py::object cash_flow, py::object date);
py::object calc_cash_flow(py::object bond_info, py::object bond_prepayment,
                          py::object coupon_rate_adjustment);
// Remembers the module's own functions, once they are registered, so that a
// date's cash flows are worked out natively while nobody has replaced them.
void remember_cash_flow_functions(const py::module_& m);

}  // namespace norvane::bond_factor
