// Bond cash flows of norvane.analysis.bond_factor.attribution: CashFlowBuilder,
// which fetches each bond's coupon-rate changes, repayments, option dates and
// published cash flows once, builds the bond information of every trading
// date, and gives any date's remaining cash flows by tenor, computed schedules
// kept in a cache shared by every builder of the process; and the functions
// around it.
//
// Pandas keeps the per-date bond information (joins, NaT and set semantics as
// callers see them); schedules, month steps and the re-dating to tenors run in
// core/bonds and core/time.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/series.hpp"
#include "core/bonds/schedule.hpp"
#include "core/time/days.hpp"
#include "core/time/months.hpp"
#include "modules/analysis/bond_factor/attribution.hpp"

namespace norvane::bond_factor {

namespace bonds = norvane::core::bonds;
namespace time = norvane::core::time;
using namespace pybind11::literals;

namespace {

// Computed schedules the process keeps at most; a full cache admits no more.
constexpr py::ssize_t kCashFlowCacheLimit = 65536;

constexpr const char* kFaceValueRepayment = "面值还本";

bool is_key_error(py::error_already_set& e) {
    return e.matches(PyExc_KeyError);
}

// The numbers a bond record's schedule reads, checked before they are read,
// so that a text there is refused naming the field and the function.
void require_number_fields(py::handle bond_info, std::initializer_list<const char*> fields,
                           const char* function) {
    for (const char* field : fields)
        nb::require_number(bond_info[py::str(field)],
                           std::string("Argument 'bond_info' of ") + function + ": field '" + field + "'");
}

void require_schedule_fields(py::handle bond_info, const char* function) {
    if (nb::equals(bond_info[py::str("coupon_method")], py::str("zero_coupon")))
        require_number_fields(bond_info, {"par_value", "coupon_rate"}, function);
    else
        require_number_fields(
            bond_info,
            {"par_value", "coupon_rate", "coupon_frequency", "coupon_interval", "total_payment_number"},
            function);
}

}  // namespace

// ---- option exercise data ---------------------------------------------------------

py::object collect_option_info(py::object bond_list) {
    py::object option_info = nb::client_fn("bond.get_options")(bond_list);
    if (option_info.is_none()) return py::none();
    option_info = option_info.attr("reset_index")();
    py::object kept = option_info[py::str("clause_type")].attr("isin")(text_list({"回售", "赎回"}));
    option_info = option_info[kept];
    return option_info[text_list({"order_book_id", "exec_date"})].attr("sort_values")(
        text_list({"order_book_id", "exec_date"}));
}

py::object find_future_exec_date(py::object option_info, py::object date) {
    if (!date.is_none()) {
        py::object exec_date = option_info[py::str("exec_date")];
        option_info = option_info[exec_date.attr("__ge__")(date) | exec_date.attr("isnull")()];
    }
    return option_info.attr("groupby")("order_book_id")[py::str("exec_date")].attr("first")();
}

namespace {

// ---- schedules -----------------------------------------------------------------------

// The dated values of one bond's frame (repayments or rate changes), copied out.
struct Dated {
    std::vector<std::int64_t> stamps;
    std::vector<double> values;
    bonds::DatedValues view() const { return {stamps, values}; }
};

Dated dated_column(py::handle frame, const char* column) {
    Dated out{stamps_of(frame.attr("index")), {}};
    const nb::DoubleArray values = nb::as_doubles(frame[py::str(column)]);
    out.values.assign(values.data(), values.data() + values.size());
    return out;
}

// The fields of a record that its schedule reads; a zero-coupon bond has no coupon dates.
bonds::BondTerms terms_of(py::handle bond_info, bool zero_coupon) {
    auto number = [&](const char* field) { return bond_info[py::str(field)].cast<double>(); };
    bonds::BondTerms terms{stamp_of(bond_info[py::str("value_date")]),
                           stamp_of(bond_info[py::str("short_maturity_date")]),
                           number("par_value"),
                           number("coupon_rate"),
                           0.0,
                           0.0,
                           0.0};
    if (!zero_coupon) {
        terms.coupon_frequency = number("coupon_frequency");
        terms.coupon_interval = number("coupon_interval");
        terms.total_payment_number = number("total_payment_number");
    }
    return terms;
}

[[noreturn]] void refuse_schedule(const bonds::Schedule& s) {
    const std::string months = py::str(py::float_(s.bad_months));
    if (s.status == bonds::Schedule::Status::fractional_months)
        nb::raise_builtin(
            PyExc_ValueError,
            "a coupon date " + months + " months after the value date is not a whole number of months");
    if (s.status == bonds::Schedule::Status::beyond_dates)
        nb::raise_builtin(
            PyExc_OverflowError,
            "a coupon date " + months + " months after the value date lies beyond the dates pandas can hold");
    nb::raise_builtin(PyExc_ValueError, "a repayment or coupon-rate change is dated twice");
}

// The schedule of a record, or an empty one that the bond's data cannot fit.
bonds::Schedule schedule_of(bool zero_coupon, const bonds::BondTerms& terms, const Dated* repayments,
                            const Dated* rate_changes) {
    if (zero_coupon) return bonds::zero_coupon_schedule(terms);
    const bonds::DatedValues repay = repayments ? repayments->view() : bonds::DatedValues{};
    const bonds::DatedValues changes = rate_changes ? rate_changes->view() : bonds::DatedValues{};
    bonds::Schedule s =
        bonds::coupon_schedule(terms, repayments ? &repay : nullptr, rate_changes ? &changes : nullptr);
    using Status = bonds::Schedule::Status;
    if (s.status == Status::fractional_months || s.status == Status::repeated_date ||
        s.status == Status::beyond_dates)
        refuse_schedule(s);
    return s;
}

// (dated cash flow, True), or (None, False) for a schedule the bond's data cannot fit.
py::tuple schedule_pair(const bonds::Schedule& s) {
    if (s.status != bonds::Schedule::Status::fits) return py::make_tuple(py::none(), false);
    return py::make_tuple(nb::dated_series(s.stamps, s.amounts), true);
}

}  // namespace

py::object get_coupon_rates(py::object bond_info, py::object coupon_dates,
                            py::object coupon_rate_adjustment) {
    require_number_fields(bond_info, {"coupon_rate", "coupon_frequency"}, "get_coupon_rates");
    const std::vector<std::int64_t> coupons = stamps_of(coupon_dates);
    const Dated changes = dated_column(coupon_rate_adjustment, "coupon_rate");
    const std::vector<double> rates =
        bonds::coupon_period_rates(coupons, bond_info[py::str("coupon_rate")].cast<double>(),
                                   bond_info[py::str("coupon_frequency")].cast<double>(), changes.view());
    if (rates.size() != coupons.size())
        refuse_schedule({bonds::Schedule::Status::repeated_date, {}, {}, 0.0});
    return nb::dated_series(coupons, rates);
}

py::object get_chinabond_short_maturity_date(py::object bond_information, py::object date) {
    py::object rows =
        bond_information[text_list({"value_date", "short_ttm", "coupon_frequency", "coupon_interval"})].attr(
            "dropna")();
    rows = rows[rows[py::str("coupon_frequency")].attr("__gt__")(0)];
    const std::int64_t now = stamp_of(nb::requested_date(date, "date"));
    const std::vector<std::int64_t> value_dates = stamps_of(rows[py::str("value_date")]);
    const nb::DoubleArray ttm = nb::as_doubles(rows[py::str("short_ttm")]);
    std::vector<std::int64_t> maturities(value_dates.size());
    for (std::size_t i = 0; i < value_dates.size(); ++i) {
        // Years already run plus the years the short valuation has still to run, in whole months.
        const double run = static_cast<double>(time::days_between(value_dates[i], now)) / 365.0;
        const double months = time::round_half_even((ttm.data()[i] + run) * 12.0);
        const auto whole = time::whole_months(months);
        const auto maturity = whole ? time::add_months_to_stamp(value_dates[i], *whole) : std::nullopt;
        if (!maturity)
            nb::raise_builtin(PyExc_OverflowError, "Argument 'bond_information': a short_ttm of " +
                                                       std::string(py::str(py::float_(ttm.data()[i]))) +
                                                       " for " +
                                                       std::string(py::str(rows.attr("index")[py::int_(i)])) +
                                                       " puts the maturity beyond the dates pandas can hold");
        maturities[i] = *maturity;
    }
    py::object dates =
        nb::dated_series(maturities, std::vector<double>(maturities.size(), 0.0)).attr("index");
    return nb::pd().attr("Series")(dates.attr("values"), "index"_a = rows.attr("index"));
}

py::object cash_flow_tenor_adjustment(py::object cash_flow, py::object date) {
    const std::int64_t now = stamp_of(nb::requested_date(date, "date"));
    const nb::DatedValues flow = nb::dated_values(cash_flow);
    const bonds::Tenors kept = bonds::payments_after(flow.stamp_view(), flow.value_view(), now);
    return nb::float_indexed_series(kept.years, kept.amounts);
}

namespace {

// The functions as the module defines them: while nobody has replaced them,
// a date's cash flows are worked out natively in one pass.
struct Originals {
    py::object get_cash_flow_at_impl, calc_cash_flow, cash_flow_tenor_adjustment, get_coupon_rates;
};
Originals* originals = nullptr;

bool own_coupon_rates() {
    return nb::module_attr(kModule, "get_coupon_rates").is(originals->get_coupon_rates);
}

}  // namespace

py::object calc_cash_flow(py::object bond_info, py::object bond_prepayment,
                          py::object coupon_rate_adjustment) {
    require_schedule_fields(bond_info, "calc_cash_flow");
    const bool zero_coupon = nb::equals(bond_info[py::str("coupon_method")], py::str("zero_coupon"));
    std::optional<Dated> repayments, changes;
    if (!zero_coupon && nb::truthy(bond_info[py::str("prepayment")])) {
        if (bond_prepayment.is_none())
            nb::raise_builtin(PyExc_AttributeError,
                              "a bond repaid in instalments needs its repayment schedule");
        repayments = dated_column(bond_prepayment, "prepay_ratio");
    }
    const bonds::BondTerms terms = terms_of(bond_info, zero_coupon);
    if (!zero_coupon && !coupon_rate_adjustment.is_none() && !own_coupon_rates()) {
        // Someone replaced the rate table: take the rates from theirs.
        const bonds::Schedule dates = bonds::coupon_dates(terms);
        if (dates.status != bonds::Schedule::Status::fits)
            return schedule_pair(schedule_of(false, terms, nullptr, nullptr));
        py::list coupon_dates(nb::dated_series(dates.stamps, std::vector<double>(dates.stamps.size(), 0.0))
                                  .attr("index")
                                  .attr("tolist")());
        const nb::DoubleArray rates = nb::as_doubles(
            nb::module_attr(kModule, "get_coupon_rates")(bond_info, coupon_dates, coupon_rate_adjustment));
        const bonds::DatedValues repay = repayments ? repayments->view() : bonds::DatedValues{};
        bonds::Schedule s =
            bonds::coupon_schedule_at_rates(terms, repayments ? &repay : nullptr, nb::view(rates));
        if (s.status == bonds::Schedule::Status::repeated_date) refuse_schedule(s);
        return schedule_pair(s);
    }
    if (!zero_coupon && !coupon_rate_adjustment.is_none())
        changes = dated_column(coupon_rate_adjustment, "coupon_rate");
    return schedule_pair(
        schedule_of(zero_coupon, terms, repayments ? &*repayments : nullptr, changes ? &*changes : nullptr));
}

namespace {

// ---- CashFlowBuilder -------------------------------------------------------------

py::object cache_of(const py::object& self) {
    return self.attr("cash_flow_cache");
}

// Per bond, the frame of its records: the client's frame split on its bond level.
py::dict split_by_bond(const py::object& frame) {
    py::dict out;
    if (frame.is_none()) return out;
    for (py::handle item : frame.attr("groupby")("level"_a = "order_book_id")) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        out[pair[0]] = pair[1].attr("droplevel")(0);
    }
    return out;
}

py::dict cash_flows_of(const char* operation, py::object bond_list) {
    py::object df = nb::client_fn(operation)(bond_list);
    if (df.is_none()) return py::dict();
    df.attr("index").attr("__setattr__")("names", text_list({"order_book_id", "date"}));
    return split_by_bond(df[py::str("total_payment")]);
}

py::dict _get_expect_cash_flow(py::object bond_list) {
    return cash_flows_of("bond.get_expected_cash_flow", std::move(bond_list));
}

py::dict _get_initial_cash_flow(py::object bond_list) {
    return cash_flows_of("bond.get_initial_cash_flow", std::move(bond_list));
}

void builder_init(py::object self, py::object bond_list, py::object basic_infos,
                  py::object chinabond_valuation, py::object trading_dates) {
    trading_dates = nb::as_dates(trading_dates, "trading_dates", true);
    self.attr("bond_list") = bond_list;
    self.attr("basic_infos") = basic_infos;
    py::object pre_start = trading_dates[py::int_(0)];
    py::object end_date = trading_dates[py::int_(-1)];

    py::object adjustments =
        nb::client_fn("bond.get_basic_info_adjustment")(bond_list, "groups"_a = text_list({"coupon_rate"}));
    py::object prepayments = nb::client_fn("bond.get_prepayment_info")(bond_list);
    py::object initial_cash_flows = self.attr("_get_initial_cash_flow")(bond_list);
    py::object expect_cash_flows = self.attr("_get_expect_cash_flow")(bond_list);
    py::object option_infos = nb::module_attr(kModule, "collect_option_info")(bond_list);
    py::object long_valuation = nb::client_fn("bond.get_valuation")(
        bond_list, "start_date"_a = pre_start, "end_date"_a = end_date, "valuation_type"_a = "long",
        "source"_a = "chinabond", "fields"_a = text_list({"time_to_maturity", "ytm"}));
    if (!long_valuation.is_none()) {
        long_valuation = long_valuation[~long_valuation.attr("index").attr("duplicated")("keep"_a = "first")];
        py::object index = long_valuation.attr("index");
        py::object dates = nb::pd().attr("to_datetime")(index.attr("levels")[py::int_(1)]);
        long_valuation.attr("index") = index.attr("set_levels")(dates, "level"_a = 1);
    }

    py::dict records;
    py::object build = self.attr("_build_bond_information");
    for (py::handle date : trading_dates) {
        py::object record = build(date, basic_infos, adjustments, prepayments, option_infos,
                                  initial_cash_flows, chinabond_valuation, long_valuation);
        if (!record.is_none()) records[date] = record;
    }
    self.attr("bond_information_dict") = records;
    self.attr("expect_cash_flows") = expect_cash_flows;
    self.attr("initial_cash_flows") = initial_cash_flows;
    self.attr("prepayment_infos") = split_by_bond(prepayments);
    self.attr("coupon_rate_adjustment") = split_by_bond(adjustments);
}

// -- bond information of a date

py::list ids_where(const py::object& frame, const py::object& mask) {
    return py::list(frame.attr("index")[mask].attr("tolist")());
}

py::list set_list(const py::object& items) {
    return py::list(items);
}

// frame.loc[ids, column] = value for ids that are all rows of the frame (a value
// that is a Series goes to the rows it is labelled with), without pandas'
// general indexing path, which costs milliseconds on a thousand ids.
void set_rows(py::object& frame, const py::object& ids, const char* column, py::object value) {
    py::object cells = frame[py::str(column)].attr("to_numpy")("copy"_a = true);
    py::object rows = frame.attr("index").attr("get_indexer")(py::list(ids));
    if (py::isinstance(value, nb::pd().attr("Series")))
        cells[frame.attr("index").attr("get_indexer")(value.attr("index"))] = value.attr("to_numpy")();
    else
        cells[rows] = value;
    frame[py::str(column)] = cells;
}

py::object eligible(const py::object& frame) {
    py::object kind = frame[py::str("coupon_method")];
    return frame[kind.attr("isin")(text_list({"zero_coupon", "fixed_rate"}))].attr("copy")();
}

py::object regular_flags(const py::object& frame) {
    py::object year = frame[py::str("maturity_year")];
    return year.attr("__mod__")(0.5).attr("__eq__")(0);
}

void warn(const char* what, const py::object& date, const py::object& basic_infos) {
    const std::string text = std::string(what) + py::str(date).cast<std::string>() + " with " +
                             py::str(basic_infos.attr("index")).cast<std::string>();
    nb::module_attr(kModule, "analysis_context").attr("logger").attr("warn")(text);
}

py::object _build_bond_information(py::object /*self*/, py::object date, py::object basic_infos,
                                   py::object coupon_rate_adjustment, py::object prepayment_infos,
                                   py::object option_infos, py::object initial_cash_flows,
                                   py::object chinabond_valuation, py::object chinabond_valuation_long) {
    py::object pd = nb::pd();
    date = nb::requested_date(date, "date");

    // The day's valuations.
    py::object day_long = py::none();
    if (!chinabond_valuation_long.is_none()) {
        try {
            day_long = chinabond_valuation_long.attr("xs")(date, "level"_a = "date");
        } catch (py::error_already_set& e) {
            if (!is_key_error(e)) throw;
            warn("no long valuation at date ", date, basic_infos);
        }
    }
    py::object day_short;
    try {
        day_short = chinabond_valuation.attr("xs")(date, "level"_a = "date");
    } catch (py::error_already_set& e) {
        if (!is_key_error(e)) throw;
        warn("no valuation at date ", date, basic_infos);
        return py::none();
    }

    // Bonds whose coupon rate has changed by the date: more than the one record of issue.
    py::list rate_adjusted;
    if (!coupon_rate_adjustment.is_none()) {
        py::object published =
            coupon_rate_adjustment[coupon_rate_adjustment[py::str("publish_date")].attr("__le__")(date)];
        py::object rate_count =
            published.attr("groupby")("order_book_id")[py::str("coupon_rate")].attr("count")();
        rate_adjusted = py::list(rate_count[rate_count.attr("__gt__")(1)].attr("index").attr("tolist")());
    }

    py::dict short_names("time_to_maturity"_a = "short_ttm", "ytm"_a = "short_ytm",
                         "dirty_price_eod"_a = "short_dirty_price");
    py::object short_columns =
        day_short[text_list({"time_to_maturity", "ytm", "dirty_price_eod", "curve_name"})].attr("rename")(
            "columns"_a = short_names);
    py::list parts;
    parts.append(basic_infos);
    parts.append(short_columns);
    if (!day_long.is_none()) {
        day_long = day_long.attr("dropna")("subset"_a = text_list({"time_to_maturity"}))
                       .attr("rename")("columns"_a =
                                           py::dict("time_to_maturity"_a = "long_ttm", "ytm"_a = "long_ytm"));
        parts.append(day_long);
    }
    py::object info = eligible(pd.attr("concat")(parts, "axis"_a = 1));
    info[py::str("regular")] = regular_flags(info);

    py::object initial_maturity = info[py::str("initial_maturity_date")];
    py::object maturity = info[py::str("maturity_date")];
    py::object both_dated = initial_maturity.attr("notnull")() & maturity.attr("notnull")();
    py::list maturity_changed = ids_where(info, initial_maturity.attr("__ne__")(maturity) & both_dated);

    info[py::str("with_option")] = false;
    info[py::str("short_maturity_date")] = maturity.attr("copy")();
    py::set row_ids(info.attr("index"));

    // Options: bonds valued both to the short and to the long horizon, and bonds with option records.
    if (!day_long.is_none()) {
        py::object both = short_columns[py::str("short_ttm")] - day_long[py::str("long_ttm")];
        py::set valued_twice(both.attr("dropna")().attr("index"));
        set_rows(info, set_list(valued_twice & row_ids), "with_option", py::bool_(true));
    }
    py::list exec_date_changed, option_expired;
    if (!option_infos.is_none()) {
        py::set with_records(option_infos[py::str("order_book_id")].attr("unique")());
        set_rows(info, set_list(with_records & row_ids), "with_option", py::bool_(true));
        py::object find = nb::module_attr(kModule, "find_future_exec_date");
        py::object initial_exercise = find(option_infos).attr("reindex")(info.attr("index"));
        py::object future_exercise = find(option_infos, date).attr("reindex")(info.attr("index"));
        future_exercise = future_exercise.attr("fillna")(info[py::str("maturity_date")]);

        // A missing date differs from every date: every bond without dated records counts as changed.
        py::object neither = initial_exercise.attr("isnull")() & future_exercise.attr("isnull")();
        py::object changed = (neither | initial_exercise.attr("__ne__")(future_exercise))
                                 .attr("reindex")(info.attr("index"), "fill_value"_a = false);
        exec_date_changed = ids_where(info, changed.attr("astype")("bool"));
        py::set expired(
            ids_where(info, initial_exercise.attr("notnull")() & future_exercise.attr("isnull")()));
        for (py::handle id : ids_where(info, future_exercise.attr("__eq__")(date))) expired.add(id);
        option_expired = set_list(expired);
        info[py::str("short_maturity_date")] = nb::np().attr("where")(
            info[py::str("with_option")], future_exercise, info[py::str("maturity_date")]);
    }
    info[py::str("coupon_interval")] = py::int_(12) / info[py::str("coupon_frequency")];

    // Bonds whose payments end where their short valuation says.
    py::set to_replace(maturity_changed);
    for (py::handle id : option_expired) to_replace.add(id);
    for (py::handle id : exec_date_changed) to_replace.add(id);
    if (py::len(to_replace) > 0) {
        py::object rows = info[info.attr("index").attr("isin")(set_list(to_replace))];
        py::object short_maturity = nb::module_attr(kModule, "get_chinabond_short_maturity_date")(rows, date);
        set_rows(info, short_maturity.attr("index"), "short_maturity_date", short_maturity);
        info[py::str("short_maturity_date")] = pd.attr("to_datetime")(info[py::str("short_maturity_date")]);
    }
    info.attr("dropna")("subset"_a = text_list({"short_maturity_date", "value_date", "coupon_frequency",
                                                "curve_name", "short_ytm", "short_ttm"}),
                        "inplace"_a = true);
    info = eligible(info);

    py::object days =
        (info[py::str("short_maturity_date")] - info[py::str("value_date")]).attr("dt").attr("days");
    info[py::str("total_payment_number")] =
        nb::np().attr("round")(days / py::int_(365) * info[py::str("coupon_frequency")]);
    info[py::str("regular")] = regular_flags(info);

    row_ids = py::set(info.attr("index"));
    py::set rebuild(maturity_changed);
    for (py::handle group :
         {py::handle(rate_adjusted), py::handle(exec_date_changed), py::handle(option_expired)})
        for (py::handle id : group) rebuild.add(id);
    for (py::handle id : row_ids)
        if (!initial_cash_flows.contains(id)) rebuild.add(id);
    py::list rebuild_rows = set_list(rebuild & row_ids);
    info[py::str("rebuild")] = false;
    if (py::len(rebuild_rows) > 0) set_rows(info, rebuild_rows, "rebuild", py::bool_(true));

    // Par repaid in instalments: two or more face-value repayments with a share,
    // or any number of them without one.
    info[py::str("prepayment")] = false;
    if (!prepayment_infos.is_none()) {
        py::object records = prepayment_infos[prepayment_infos[py::str("pay_type")].attr("__eq__")(
            py::str(kFaceValueRepayment))];
        py::set repaid(records.attr("index").attr("get_level_values")(0).attr("unique")());
        py::object counts =
            records.attr("reset_index")().attr("groupby")("order_book_id")[py::str("prepay_ratio")].attr(
                "count")();
        py::set single(counts[counts.attr("__eq__")(1)].attr("index"));
        py::list instalments = set_list((repaid - single) & row_ids);
        if (py::len(instalments) > 0) set_rows(info, instalments, "prepayment", py::bool_(true));
    }
    info[py::str("order_book_id")] = info.attr("index").attr("values");
    info.attr("index").attr("__setattr__")("name", "order_book_id");
    return info;
}

// -- cash flow at a date

py::object get_expect_cash_flow_at(py::object self, py::object bond, py::object date) {
    py::list bonds_asked;
    bonds_asked.append(bond);
    py::dict flows = self.attr("_get_expect_cash_flow")(bonds_asked);
    if (!flows.contains(bond)) return py::none();
    return nb::module_attr(kModule, "cash_flow_tenor_adjustment")(flows[bond], date);
}

py::object expected_or_none(const py::object& self, py::handle order_book_id) {
    py::dict expected = self.attr("expect_cash_flows");
    return expected.contains(order_book_id) ? py::object(expected[order_book_id]) : py::object(py::none());
}

// Which cash flow serves a bond on a date, the one decision of both ways of
// answering, the native pass and the module's functions: a bond whose data
// never changed keeps its initial cash flow; an irregular one takes the
// client's expected cash flow; any other its schedule (kept per bond and date
// in the cache every builder shares), or the expected cash flow, when it has
// one, where no schedule fits the bond's data.
template <class Bond>
py::tuple serve(Bond& bond) {
    if (!bond.rebuilt()) return bond.initial();
    if (!bond.regular()) return bond.expected();
    auto schedule = bond.schedule();
    return bond.fits(schedule) ? bond.scheduled(schedule) : bond.expected();
}

// A bond of a date served through the module's functions: dated cash flows.
struct FunctionBond {
    const py::object &self, &id, &date, &info;

    bool rebuilt() const { return nb::truthy(info[py::str("rebuild")]); }
    bool regular() const { return nb::truthy(info[py::str("regular")]); }
    py::tuple initial() const { return py::make_tuple(self.attr("initial_cash_flows")[id], true); }
    py::tuple expected() const { return py::make_tuple(expected_or_none(self, id), false); }
    py::tuple schedule() const {
        py::object cache = cache_of(self);
        py::tuple key = py::make_tuple(id, date);
        if (cache.contains(key)) return cache[key];
        auto entry = [&](const char* attribute) {
            py::dict per_bond = self.attr(attribute);
            return per_bond.contains(id) ? py::object(per_bond[id]) : py::object(py::none());
        };
        py::tuple pair = nb::module_attr(kModule, "calc_cash_flow")(info, entry("prepayment_infos"),
                                                                    entry("coupon_rate_adjustment"));
        if (py::len(cache) < kCashFlowCacheLimit) cache[key] = pair;
        return pair;
    }
    static bool fits(const py::tuple& pair) { return nb::truthy(pair[1]); }
    static py::tuple scheduled(const py::tuple& pair) { return pair; }
};

py::tuple _get_cash_flow_at(py::object self, py::object order_book_id, py::object date,
                            py::object bond_info) {
    if (nb::truthy(bond_info[py::str("rebuild")]) && nb::truthy(bond_info[py::str("regular")]))
        require_schedule_fields(bond_info, "_get_cash_flow_at");
    FunctionBond bond{self, order_book_id, date, bond_info};
    return serve(bond);
}

// The columns the native pass reads; a record without them takes the functions' way.
constexpr const char* kScheduleColumns[] = {
    "rebuild",      "regular",     "prepayment",       "value_date",      "short_maturity_date",
    "par_value",    "coupon_rate", "coupon_frequency", "coupon_interval", "total_payment_number",
    "coupon_method"};

bool natively_served(const py::object& self, const py::object& frame) {
    py::object method = py::type::of(self).attr("_get_cash_flow_at");
    if (!method.is(originals->get_cash_flow_at_impl) ||
        !nb::module_attr(kModule, "calc_cash_flow").is(originals->calc_cash_flow) ||
        !nb::module_attr(kModule, "cash_flow_tenor_adjustment").is(originals->cash_flow_tenor_adjustment) ||
        !own_coupon_rates())
        return false;
    py::object columns = frame.attr("columns");
    for (const char* column : kScheduleColumns)
        if (!columns.contains(py::str(column))) return false;
    return true;
}

// Dated flows of one builder's per-bond frames and series, read once (the
// frames live as long as the builder and nothing rewrites them), and each
// bond's last computed schedule.
class DatedMemo {
  public:
    const Dated& of(py::handle holder, const char* column) {
        auto it = memo_.find(holder.ptr());
        if (it != memo_.end()) return it->second.second;
        Dated d;
        if (column) {
            d = dated_column(holder, column);
        } else {
            const nb::DatedValues v = nb::dated_values(holder);
            d.stamps.assign(v.stamp_view().begin(), v.stamp_view().end());
            d.values.assign(v.value_view().begin(), v.value_view().end());
        }
        return memo_
            .emplace(holder.ptr(), std::make_pair(py::reinterpret_borrow<py::object>(holder), std::move(d)))
            .first->second.second;
    }

    // A bond's schedule mostly stays the same from one date to the next: the
    // cache then holds one Series for all those dates instead of a copy per
    // date, which spares the time to make them and, above all, the collector's
    // time to trace tens of thousands of them.
    py::tuple stored(py::handle id, const bonds::Schedule& s) {
        if (s.status != bonds::Schedule::Status::fits) return schedule_pair(s);
        auto it = last_.find(id.ptr());
        if (it == last_.end())
            it =
                last_.emplace(id.ptr(), std::make_pair(py::reinterpret_borrow<py::object>(id), Last{})).first;
        Last& last = it->second.second;
        if (!last.series || last.stamps != s.stamps || last.amounts != s.amounts)
            last = {s.stamps, s.amounts, nb::dated_series(s.stamps, s.amounts)};
        return py::make_tuple(last.series, true);
    }

  private:
    struct Last {
        std::vector<std::int64_t> stamps;
        std::vector<double> amounts;
        py::object series;
    };
    std::unordered_map<PyObject*, std::pair<py::object, Last>> last_;
    // The object is held so that its address is never reused while it is a key.
    std::unordered_map<PyObject*, std::pair<py::object, Dated>> memo_;
};

// One memo per builder, dropped when the builder goes.
std::unordered_map<PyObject*, DatedMemo>* memos = nullptr;

DatedMemo& memo_of(const py::object& self) {
    auto it = memos->find(self.ptr());
    if (it != memos->end()) return it->second;
    PyObject* key = self.ptr();
    py::cpp_function forget([key]() { memos->erase(key); });
    py::module_::import("weakref").attr("finalize")(self, forget);
    return (*memos)[key];
}

class NativeDay {
  public:
    NativeDay(py::object self, const py::object& frame)
        : self_(std::move(self)),
          ids_(frame.attr("index").attr("tolist")()),
          rebuild_(bools(frame, "rebuild")),
          regular_(bools(frame, "regular")),
          prepayment_(bools(frame, "prepayment")),
          value_date_(stamps_of(frame[py::str("value_date")])),
          short_maturity_(stamps_of(frame[py::str("short_maturity_date")])),
          par_(nb::as_doubles(frame[py::str("par_value")])),
          rate_(nb::as_doubles(frame[py::str("coupon_rate")])),
          frequency_(nb::as_doubles(frame[py::str("coupon_frequency")])),
          interval_(nb::as_doubles(frame[py::str("coupon_interval")])),
          payments_(nb::as_doubles(frame[py::str("total_payment_number")])),
          methods_(frame[py::str("coupon_method")].attr("tolist")()),
          initial_(self_.attr("initial_cash_flows")),
          expected_(self_.attr("expect_cash_flows")),
          prepayments_(self_.attr("prepayment_infos")),
          adjustments_(self_.attr("coupon_rate_adjustment")),
          cache_(cache_of(self_)),
          memo_(memo_of(self_)) {}

    py::dict map_at(const py::object& date) {
        const std::int64_t now = stamp_of(date);
        py::dict out;
        const py::str zero_coupon("zero_coupon");
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            Bond bond{*this, i, ids_[i], date, now, zero_coupon};
            out[ids_[i]] = serve(bond);
        }
        return out;
    }

  private:
    // A bond of the date served natively: cash flows re-dated to tenors.
    struct Bond {
        NativeDay& day;
        std::size_t i;
        py::handle id;
        const py::object& date;
        std::int64_t now;
        const py::str& zero_coupon;

        // A schedule found in the cache (as the pair stored there) or computed now.
        struct Found {
            py::tuple stored;
            std::optional<bonds::Schedule> computed;
        };

        bool rebuilt() const { return day.rebuild_[i]; }
        bool regular() const { return day.regular_[i]; }
        py::tuple initial() const { return day.re_dated(day.initial_[id], now, true); }
        py::tuple expected() const { return day.expected_at(id, now); }
        Found schedule() const {
            py::tuple key = py::make_tuple(id, date);
            PyObject* hit = PyDict_GetItemWithError(day.cache_.ptr(), key.ptr());
            if (hit == nullptr && PyErr_Occurred()) throw py::error_already_set();
            if (hit != nullptr) return {py::reinterpret_borrow<py::tuple>(hit), std::nullopt};
            bonds::Schedule s = day.schedule(i, id, nb::equals(day.methods_[i], zero_coupon));
            if (py::len(day.cache_) < kCashFlowCacheLimit) day.cache_[key] = day.memo_.stored(id, s);
            return {py::tuple(), std::move(s)};
        }
        static bool fits(const Found& f) {
            return f.computed ? f.computed->status == bonds::Schedule::Status::fits : nb::truthy(f.stored[1]);
        }
        py::tuple scheduled(const Found& f) const {
            if (!f.computed) return day.re_dated(f.stored[0], now, true);
            const bonds::Tenors t = bonds::payments_after(f.computed->stamps, f.computed->amounts, now);
            return py::make_tuple(nb::float_indexed_series(t.years, t.amounts), true);
        }
    };

    static std::vector<bool> bools(const py::object& frame, const char* column) {
        std::vector<bool> out;
        for (py::handle v : frame[py::str(column)].attr("tolist")()) out.push_back(nb::truthy(v));
        return out;
    }

    py::tuple re_dated(py::handle flow, std::int64_t now, bool regular) {
        if (flow.is_none()) return py::make_tuple(py::none(), regular);
        const Dated& d = memo_.of(flow, nullptr);
        const bonds::Tenors t = bonds::payments_after(d.stamps, d.values, now);
        return py::make_tuple(nb::float_indexed_series(t.years, t.amounts), regular);
    }

    py::tuple expected_at(py::handle id, std::int64_t now) {
        PyObject* flow = PyDict_GetItemWithError(expected_.ptr(), id.ptr());
        if (flow == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return re_dated(flow ? py::handle(flow) : py::handle(py::none()), now, false);
    }

    const Dated* per_bond(const py::dict& frames, py::handle id, const char* column) {
        PyObject* frame = PyDict_GetItemWithError(frames.ptr(), id.ptr());
        if (frame == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return frame ? &memo_.of(frame, column) : nullptr;
    }

    bonds::Schedule schedule(std::size_t i, py::handle id, bool zero_coupon) {
        const bonds::BondTerms terms{value_date_[i],     short_maturity_[i],   par_.data()[i],
                                     rate_.data()[i],    frequency_.data()[i], interval_.data()[i],
                                     payments_.data()[i]};
        const Dated* repayments = nullptr;
        if (!zero_coupon && prepayment_[i]) {
            repayments = per_bond(prepayments_, id, "prepay_ratio");
            if (!repayments)
                nb::raise_builtin(PyExc_AttributeError,
                                  "a bond repaid in instalments needs its repayment schedule");
        }
        const Dated* changes = zero_coupon ? nullptr : per_bond(adjustments_, id, "coupon_rate");
        return schedule_of(zero_coupon, terms, repayments, changes);
    }

    py::object self_;
    py::list ids_;
    std::vector<bool> rebuild_, regular_, prepayment_;
    std::vector<std::int64_t> value_date_, short_maturity_;
    nb::DoubleArray par_, rate_, frequency_, interval_, payments_;
    py::list methods_;
    py::dict initial_, expected_, prepayments_, adjustments_;
    py::dict cache_;
    DatedMemo& memo_;
};

class GcPause {
  public:
    GcPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

  private:
    bool was_enabled_;
};

py::dict get_cash_flow_at(py::object self, py::object date) {
    date = nb::requested_date(date, "date");
    py::dict records = self.attr("bond_information_dict");
    if (!records.contains(date)) return py::dict();
    py::object frame = records[date];
    if (natively_served(self, frame)) {
        // Nothing made here forms a reference cycle: collecting while thousands of
        // small Series are made would only cost time.
        const GcPause pause;
        return NativeDay(self, frame).map_at(date);
    }

    py::dict out;
    py::object cash_flow_at = self.attr("_get_cash_flow_at");
    py::object re_date = nb::module_attr(kModule, "cash_flow_tenor_adjustment");
    for (py::handle item : frame.attr("iterrows")()) {
        py::tuple row = py::reinterpret_borrow<py::tuple>(item);
        py::tuple pair = cash_flow_at(row[0], date, row[1]);
        py::object flow = pair[0];
        if (!flow.is_none()) flow = re_date(flow, date);
        out[row[0]] = py::make_tuple(flow, pair[1]);
    }
    return out;
}

}  // namespace

py::object make_cash_flow_builder(py::module_& m) {
    originals = new Originals();
    memos = new std::unordered_map<PyObject*, DatedMemo>();
    py::object staticmethod = nb::builtin("staticmethod");
    py::cpp_function get_cash_flow_at_impl =
        nb::function("_get_cash_flow_at", &_get_cash_flow_at, "", py::arg("self"), py::arg("order_book_id"),
                     py::arg("date"), py::arg("bond_info"));
    originals->get_cash_flow_at_impl = get_cash_flow_at_impl;

    py::dict ns;
    ns["__module__"] = py::str(kModule);
    ns["__qualname__"] = py::str("CashFlowBuilder");
    ns["cash_flow_cache"] = py::dict();
    ns["__init__"] = nb::method(nb::function("", &builder_init, "", py::arg("self"), py::arg("bond_list"),
                                             py::arg("basic_infos"), py::arg("chinabond_valuation"),
                                             py::arg("trading_dates")));
    ns["_build_bond_information"] = nb::method(
        nb::function("_build_bond_information", &_build_bond_information, "", py::arg("self"),
                     py::arg("date"), py::arg("basic_infos"), py::arg("coupon_rate_adjustment"),
                     py::arg("prepayment_infos"), py::arg("option_infos"), py::arg("initial_cash_flows"),
                     py::arg("chinabond_valuation"), py::arg("chinabond_valuation_long")));
    ns["_get_expect_cash_flow"] =
        staticmethod(nb::function("_get_expect_cash_flow", &_get_expect_cash_flow, "", py::arg("bond_list")));
    ns["_get_initial_cash_flow"] = staticmethod(
        nb::function("_get_initial_cash_flow", &_get_initial_cash_flow, "", py::arg("bond_list")));
    ns["get_expect_cash_flow_at"] =
        nb::method(nb::function("get_expect_cash_flow_at", &get_expect_cash_flow_at, "", py::arg("self"),
                                py::arg("bond"), py::arg("date")));
    ns["_get_cash_flow_at"] = nb::method(get_cash_flow_at_impl);
    ns["get_cash_flow_at"] = profiled(
        m,
        py::cpp_function(&get_cash_flow_at, py::name("get_cash_flow_at"), py::arg("self"), py::arg("date")),
        "get_cash_flow_at", "CashFlowBuilder.get_cash_flow_at");
    return nb::builtin("type")("CashFlowBuilder", py::tuple(), ns);
}

void remember_cash_flow_functions(const py::module_& m) {
    originals->calc_cash_flow = m.attr("calc_cash_flow");
    originals->cash_flow_tenor_adjustment = m.attr("cash_flow_tenor_adjustment");
    originals->get_coupon_rates = m.attr("get_coupon_rates");
}

}  // namespace norvane::bond_factor
