// What the units of norvane.analysis.bond_factor.attribution share: the
// module's name, the key-rate columns, its timing, the cash flows a builder
// serves to the daily loop, and the functions that attribution.cpp registers
// in the module's order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// ---- the module's timing ---------------------------------------------------------------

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
// order, without a missing date and with each (bond, date) once; its dates
// read as holdings' dates are. Returns the weights to read, as
// refuse_unusable_weights and the date reader give them.
py::object require_bond_weights(py::handle weights, const char* name);

// ---- the daily factor terms (daily_terms.cpp) ---------------------------------------------

py::object daily_holding_factor_attribution(py::object daily_weights, py::object start_date,
                                            py::object end_date);
py::object _get_china_bond_valuation(py::object bond_list, py::object start_date, py::object end_date);
py::object daily_bond_factor_attribution_terms(py::object bond_list, py::object start_date,
                                               py::object end_date);
py::object collect_data(py::object bond_list, py::object start_date, py::object end_date,
                        py::object chinabond_valuations);
py::object calc_daily_holding_returns(py::object chinabond_valuations);
double ytm_price(py::object cash_flow, py::object ytm, py::object coupon_frequency);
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
// The client's valuations with each (bond, date) kept once, the first, and
// the date level as timestamps.
py::object first_valuations(py::object valuations);
// The columns of a bond-day's returns and factor terms, in their order: those
// of the holding's daily terms and of a bond index's stored days.
py::list return_term_columns();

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
// Remembers the module's own functions, once they are registered, so that
// the bond information and the cash flows are worked out natively while
// nobody has replaced them.
void remember_cash_flow_functions(const py::module_& m);

// One date's CashFlowMap as arrays: per row of the date's bond information,
// in row order, the bond id, its regular flag and its payments after the
// date, or no cash flow.
struct ServedDay {
    struct Row {
        py::handle id;  // kept alive by the builder's records
        bool regular = false;
        bool has_flow = false;
        std::size_t start = 0, count = 0;  // into tenors and amounts
    };
    std::vector<Row> rows;
    std::vector<double> tenors, amounts;

    void clear() {
        rows.clear();
        tenors.clear();
        amounts.clear();
    }
};

// The maps of a CashFlowBuilder of this module served without a Series per
// bond and date, exactly as its get_cash_flow_at gives them (the shared cache
// read and filled alike).
class NativeCashFlows {
  public:
    virtual ~NativeCashFlows() = default;
    // The map of `date` (a midnight timestamp) into `day`; false when that
    // date's record must go through get_cash_flow_at itself (a record that
    // lacks the columns the native pass reads, or a module function replaced).
    virtual bool serve(const py::object& date, ServedDay& day) = 0;
};

// Null unless `builder` is exactly a CashFlowBuilder of this module with its
// own get_cash_flow_at.
std::unique_ptr<NativeCashFlows> native_cash_flows(const py::object& builder);

}  // namespace norvane::bond_factor
