// Bond cash flows of norvane.analysis.bond_factor.attribution: CashFlowBuilder,
// which fetches each bond's coupon-rate changes, repayments, option dates and
// published cash flows once, builds the bond information of every trading
// date, and gives any date's remaining cash flows by tenor, computed schedules
// kept in a cache shared by every builder of the process; and the functions
// around it.
//
// While the module's own functions stand, the bond information of all dates
// is worked out in one pass (core/bonds/bond_information) and each date's
// frame is cut from one frame of all of them; a date's cash flows are served
// in one native pass over the builder's records. A replaced function is
// honoured: the records are then built date by date through
// _build_bond_information (pandas, with the joins and missing-value rules
// callers see), and the cash flows through _get_cash_flow_at, calc_cash_flow
// and cash_flow_tenor_adjustment. Both ways take one decision per bond
// (serve).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bonds/bond_information.hpp"
#include "core/bonds/schedule.hpp"
#include "core/rows.hpp"
#include "core/time/days.hpp"
#include "modules/analysis/bond_factor/attribution.hpp"

namespace norvane::bond_factor {

namespace bonds = norvane::core::bonds;
using namespace pybind11::literals;

namespace {

// Computed schedules the process keeps at most; a full cache admits no more.
constexpr py::ssize_t kCashFlowCacheLimit = 65536;

constexpr const char* kFaceValueRepayment = "面值还本";

// The columns the bond information adds to the basic information, in order.
constexpr const char* kShortColumns[] = {"short_ttm", "short_ytm", "short_dirty_price", "curve_name"};
constexpr const char* kLongColumns[] = {"long_ttm", "long_ytm"};
constexpr const char* kFlagColumns[] = {"regular",         "with_option",          "short_maturity_date",
                                        "coupon_interval", "total_payment_number", "rebuild",
                                        "prepayment",      "order_book_id"};

bool is_key_error(py::error_already_set& e) {
    return e.matches(PyExc_KeyError);
}

// The numbers a bond record's schedule reads, checked before they are read,
// so that a text there is refused naming the field and the function.
void require_number_fields(py::handle bond_info, std::initializer_list<const char*> fields,
                           const char* function) {
    for (const char* field : fields) {
        const std::string what =
            std::string("Argument 'bond_info' of ") + function + ": field '" + field + "'";
        const double x = nb::require_number(bond_info[py::str(field)], what);
        // A zero-coupon bond's interval is infinite; no rate is. A missing
        // one takes the first change's rate.
        if (std::string_view(field) == "coupon_rate" && std::isinf(x))
            nb::raise_builtin(
                PyExc_ValueError,
                what + " is infinite: every coupon would be so; give the annual rate (0.03 for 3 %)");
    }
}

// The dated numbers of a frame's `column` (a rate or a ratio per date), read
// as numbers where the frame has it: a missing one is the kernel's to skip.
void read_dated_numbers(const py::object& frame, const char* column, const char* name) {
    if (frame.is_none() || !nb::truthy(frame.attr("columns").attr("__contains__")(column))) return;
    nb::require_numbers(frame[py::str(column)], name, nb::NaN::missing);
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
    const nb::Door door("collect_option_info");
    if (door.reads()) nb::require_given_ids(bond_list, "bond_list", "collect_option_info");
    py::object option_info = nb::ask("bond.get_options", bond_list);
    if (option_info.is_none()) return py::none();
    option_info = option_info.attr("reset_index")();
    py::object kept = option_info[py::str("clause_type")].attr("isin")(nb::text_list({"回售", "赎回"}));
    option_info = option_info[kept];
    return option_info[nb::text_list({"order_book_id", "exec_date"})].attr("sort_values")(
        nb::text_list({"order_book_id", "exec_date"}));
}

py::object find_future_exec_date(py::object option_info, py::object date) {
    const nb::Door door("find_future_exec_date");
    if (door.reads()) {
        nb::require_frame(option_info, "option_info");
        if (!date.is_none()) date = nb::read_day(date, "date");
    }
    if (!date.is_none()) {
        py::object exec_date = option_info[py::str("exec_date")];
        option_info = option_info[exec_date.attr("__ge__")(date) | exec_date.attr("isnull")()];
    }
    return option_info.attr("groupby")("order_book_id")[py::str("exec_date")].attr("first")();
}

namespace {

// ---- schedules -----------------------------------------------------------------------

// Dated values of one Series or one frame column (payments, repayments, rate
// changes), copied out with each date's year length.
using Dated = bonds::DatedPayments;

bonds::DatedValues view_of(const Dated& d) {
    return {d.stamps, d.amounts};
}

Dated dated_values(py::handle index, py::handle values, const char* name) {
    const nb::DoubleArray numbers = nb::as_doubles(values);
    return {nb::stamps_of(index, nb::NaT::no_stamp, name), nb::view(numbers)};
}

Dated dated_column(py::handle frame, const char* column, const char* name) {
    return dated_values(frame.attr("index"), frame[py::str(column)], name);
}

// The same of a caller's frame: complex numbers and texts there are no rates
// or ratios, nor an infinite one (never cut to its real part, nor read as the
// number it spells); nullable and Decimal ones are read as the floats they hold.
Dated given_dated_column(py::handle frame, const char* column, const char* name) {
    return dated_values(frame.attr("index"), nb::require_numbers(frame[py::str(column)], name, nb::NaN::kept),
                        name);
}

Dated dated_series_values(py::handle series) {
    const nb::DatedValues v = nb::dated_values(series);
    return {v.stamp_view(), v.value_view()};
}

// The fields of a record that its schedule reads; a zero-coupon bond has no coupon dates.
bonds::BondTerms terms_of(py::handle bond_info, bool zero_coupon, nb::NaT nat = nb::NaT::refused) {
    auto number = [&](const char* field) { return bond_info[py::str(field)].cast<double>(); };
    auto date = [&](const char* field) { return nb::stamp_of(bond_info[py::str(field)], nat, "bond_info"); };
    bonds::BondTerms terms{date("value_date"),
                           date("short_maturity_date"),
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

std::string number_text(double x) {
    return py::str(py::float_(x));
}

// A schedule that the terms of a record cannot give, refused naming the record
// (`where`, which names the function too) and the fields at fault.
[[noreturn]] void refuse_schedule(const bonds::Schedule& s, const bonds::BondTerms& terms,
                                  const std::string& where) {
    using Status = bonds::Schedule::Status;
    const std::string interval = "'coupon_interval' of " + number_text(terms.coupon_interval);
    const std::string count = "'total_payment_number' of " + number_text(terms.total_payment_number);
    const std::string months = number_text(s.bad_months);
    switch (s.status) {
        case Status::too_many_dates:
            nb::raise_builtin(PyExc_OverflowError,
                              where + ": field " + count +
                                  " counts more coupon dates than there are months (" +
                                  std::to_string(static_cast<long>(bonds::kMostCouponDates)) +
                                  ") in the dates pandas can hold");
        case Status::beyond_dates:
            nb::raise_builtin(PyExc_OverflowError, where + ": fields " + interval + " and " + count +
                                                       " put a coupon date " + months +
                                                       " months after the value date, beyond the dates "
                                                       "pandas can hold");
        case Status::fractional_months:
            nb::raise_builtin(PyExc_ValueError, where + ": field " + interval + " puts a coupon date " +
                                                    months +
                                                    " months after the value date, which is not a whole "
                                                    "number of months");
        case Status::not_a_count:
            nb::raise_builtin(PyExc_ValueError, where + ": field " + count +
                                                    " is no count of coupon payments (a whole number, 0 "
                                                    "or more): the schedule would be cut short");
        case Status::not_an_interval:
            nb::raise_builtin(PyExc_ValueError, where + ": field " + interval +
                                                    " lays the coupon dates on or before the value date: "
                                                    "months between coupon dates are more than 0");
        default:
            nb::raise_builtin(PyExc_ValueError, where + ": a repayment or coupon-rate change is dated twice");
    }
}

bool refused(const bonds::Schedule& s) {
    using Status = bonds::Schedule::Status;
    return s.status == Status::fractional_months || s.status == Status::repeated_date ||
           s.status == Status::beyond_dates || s.status == Status::too_many_dates ||
           s.status == Status::not_a_count || s.status == Status::not_an_interval;
}

// An AttributeError, the class a missing schedule has always met.
[[noreturn]] void refuse_missing_repayments() {
    nb::raise_builtin(
        PyExc_AttributeError,
        "Argument 'bond_prepayment': a bond repaid in instalments needs its repayment schedule, "
        "got None");
}

// The schedule of a record: an empty one that the bond's data cannot fit, or
// one to refuse (refused()).
bonds::Schedule schedule_of(bool zero_coupon, const bonds::BondTerms& terms, const Dated* repayments,
                            const Dated* rate_changes) {
    if (zero_coupon) return bonds::zero_coupon_schedule(terms);
    const bonds::DatedValues repay = repayments ? view_of(*repayments) : bonds::DatedValues{};
    const bonds::DatedValues changes = rate_changes ? view_of(*rate_changes) : bonds::DatedValues{};
    return bonds::coupon_schedule(terms, repayments ? &repay : nullptr, rate_changes ? &changes : nullptr);
}

// (dated cash flow, True), or (None, False) for a schedule the bond's data cannot fit.
py::tuple schedule_pair(const bonds::Schedule& s) {
    if (s.status != bonds::Schedule::Status::fits) return py::make_tuple(py::none(), false);
    return py::make_tuple(nb::dated_series(s.stamps, s.amounts), true);
}

// The cash flow cache's key of a schedule: the bond and all that its schedule
// is computed from, the record's terms and the repayments and coupon-rate
// changes read, for the builders of a process share the cache and two of them
// may hold other terms for one bond on one day. A missing number or date is
// None, which equals itself where NaN does not.
py::tuple schedule_key(py::handle id, bool zero_coupon, const bonds::BondTerms& terms,
                       const Dated* repayments, const Dated* rate_changes) {
    const auto number = [](double x) -> py::object {
        return std::isnan(x) ? py::object(py::none()) : py::object(py::float_(x));
    };
    const auto stamp = [](std::int64_t x) -> py::object {
        return x == nb::kNoStamp ? py::object(py::none()) : py::object(py::int_(x));
    };
    const auto values = [&](const Dated* d) -> py::object {
        if (!d) return py::none();
        py::tuple stamps(d->stamps.size()), amounts(d->amounts.size());
        for (std::size_t k = 0; k < d->stamps.size(); ++k) stamps[k] = stamp(d->stamps[k]);
        for (std::size_t k = 0; k < d->amounts.size(); ++k) amounts[k] = number(d->amounts[k]);
        return py::make_tuple(stamps, amounts);
    };
    return py::make_tuple(id, zero_coupon, stamp(terms.value_date), stamp(terms.short_maturity_date),
                          number(terms.par_value), number(terms.coupon_rate), number(terms.coupon_frequency),
                          number(terms.coupon_interval), number(terms.total_payment_number),
                          values(repayments), values(rate_changes));
}

}  // namespace

py::object get_coupon_rates(py::object bond_info, py::object coupon_dates,
                            py::object coupon_rate_adjustment) {
    const nb::Door door("get_coupon_rates");
    if (door.reads()) {
        nb::require_frame(coupon_rate_adjustment, "coupon_rate_adjustment");
        read_dated_numbers(coupon_rate_adjustment, "coupon_rate", "coupon_rate_adjustment");
        require_number_fields(bond_info, {"coupon_rate", "coupon_frequency"}, "get_coupon_rates");
        nb::read_days(coupon_dates, "coupon_dates", nb::Days::ascending);
    }
    const std::vector<std::int64_t> coupons = nb::stamps_of(coupon_dates, nb::NaT::refused, "coupon_dates");
    const Dated changes = given_dated_column(coupon_rate_adjustment, "coupon_rate", "coupon_rate_adjustment");
    const std::vector<double> rates =
        bonds::coupon_period_rates(coupons, bond_info[py::str("coupon_rate")].cast<double>(),
                                   bond_info[py::str("coupon_frequency")].cast<double>(), view_of(changes));
    if (rates.size() != coupons.size())
        nb::raise_builtin(PyExc_ValueError, "a repayment or coupon-rate change is dated twice");
    return nb::dated_series(coupons, rates);
}

namespace {

[[noreturn]] void refuse_maturity_beyond_dates(double short_ttm, py::handle order_book_id) {
    nb::raise_builtin(PyExc_OverflowError, "Argument 'bond_information': a short_ttm of " +
                                               std::string(py::str(py::float_(short_ttm))) + " for " +
                                               std::string(py::str(order_book_id)) +
                                               " puts the maturity beyond the dates pandas can hold");
}

}  // namespace

py::object get_chinabond_short_maturity_date(py::object bond_information, py::object date) {
    const nb::Door door("get_chinabond_short_maturity_date");
    date = door.reads() ? nb::read_day(date, "date") : nb::timestamp(date);
    py::object rows =
        bond_information[nb::text_list({"value_date", "short_ttm", "coupon_frequency", "coupon_interval"})]
            .attr("dropna")();
    rows = rows[rows[py::str("coupon_frequency")].attr("__gt__")(0)];
    const auto now = date.attr("value").cast<std::int64_t>();
    const std::vector<std::int64_t> value_dates =
        nb::stamps_of(rows[py::str("value_date")], nb::NaT::no_stamp, "bond_information");
    const nb::DoubleArray ttm = nb::as_doubles(rows[py::str("short_ttm")]);
    std::vector<std::int64_t> maturities(value_dates.size());
    for (std::size_t i = 0; i < value_dates.size(); ++i) {
        const auto maturity = bonds::maturity_from_valuation(value_dates[i], ttm.data()[i], now);
        if (!maturity) refuse_maturity_beyond_dates(ttm.data()[i], rows.attr("index")[py::int_(i)]);
        maturities[i] = *maturity;
    }
    py::object dates =
        nb::dated_series(maturities, std::vector<double>(maturities.size(), 0.0)).attr("index");
    return nb::pd().attr("Series")(dates.attr("values"), "index"_a = rows.attr("index"));
}

py::object cash_flow_tenor_adjustment(py::object cash_flow, py::object date) {
    const nb::Door door("cash_flow_tenor_adjustment");
    if (door.reads()) cash_flow = nb::read_dated(cash_flow, "cash_flow", nb::Days::once);
    const auto now =
        (door.reads() ? nb::read_day(date, "date") : nb::timestamp(date)).attr("value").cast<std::int64_t>();
    const nb::DatedValues flow = nb::dated_values(cash_flow);
    const bonds::Tenors kept = bonds::payments_after(flow.stamp_view(), flow.value_view(), now);
    return nb::float_indexed_series(kept.years, kept.amounts);
}

namespace {

// The functions and the class as the module defines them: while nobody has
// replaced them, the records and the cash flows are worked out natively.
struct Originals {
    py::object builder_class, build_bond_information, get_cash_flow_at, get_cash_flow_at_impl, calc_cash_flow,
        cash_flow_tenor_adjustment, get_coupon_rates, find_future_exec_date,
        get_chinabond_short_maturity_date;
};
Originals* originals = nullptr;

bool module_defines(const char* name, const py::object& original) {
    return nb::module_attr(kModule, name).is(original);
}

bool own_coupon_rates() {
    return module_defines("get_coupon_rates", originals->get_coupon_rates);
}

// `name` as the class defines it, and not set on the instance.
bool class_defines(const py::object& self, const char* name, const py::object& original) {
    if (!py::object(py::type::of(self).attr(name)).is(original)) return false;
    py::object own = py::getattr(self, "__dict__", py::none());
    return own.is_none() || !own.contains(name);
}

}  // namespace

py::object calc_cash_flow(py::object bond_info, py::object bond_prepayment,
                          py::object coupon_rate_adjustment) {
    const nb::Door door("calc_cash_flow");
    if (door.reads()) {
        if (!bond_prepayment.is_none()) nb::require_frame(bond_prepayment, "bond_prepayment");
        if (!coupon_rate_adjustment.is_none())
            nb::require_frame(coupon_rate_adjustment, "coupon_rate_adjustment");
        require_schedule_fields(bond_info, "calc_cash_flow");
        read_dated_numbers(bond_prepayment, "prepay_ratio", "bond_prepayment");
        read_dated_numbers(coupon_rate_adjustment, "coupon_rate", "coupon_rate_adjustment");
    }
    const bool zero_coupon = nb::equals(bond_info[py::str("coupon_method")], py::str("zero_coupon"));
    std::optional<Dated> repayments, changes;
    if (!zero_coupon && nb::truthy(bond_info[py::str("prepayment")])) {
        if (bond_prepayment.is_none()) refuse_missing_repayments();
        repayments = given_dated_column(bond_prepayment, "prepay_ratio", "bond_prepayment");
    }
    const bonds::BondTerms terms = terms_of(bond_info, zero_coupon);
    const char* where = "Argument 'bond_info' of calc_cash_flow";
    if (!zero_coupon && !coupon_rate_adjustment.is_none() && !own_coupon_rates()) {
        // Someone replaced the rate table: take the rates from theirs.
        const bonds::Schedule dates = bonds::coupon_dates(terms);
        if (refused(dates)) refuse_schedule(dates, terms, where);
        if (dates.status != bonds::Schedule::Status::fits) return schedule_pair(dates);
        py::list coupon_dates(nb::dated_series(dates.stamps, std::vector<double>(dates.stamps.size(), 0.0))
                                  .attr("index")
                                  .attr("tolist")());
        const nb::DoubleArray rates = nb::as_doubles(
            nb::module_attr(kModule, "get_coupon_rates")(bond_info, coupon_dates, coupon_rate_adjustment));
        const bonds::DatedValues repay = repayments ? view_of(*repayments) : bonds::DatedValues{};
        bonds::Schedule s =
            bonds::coupon_schedule_at_rates(terms, repayments ? &repay : nullptr, nb::view(rates));
        if (refused(s)) refuse_schedule(s, terms, where);
        return schedule_pair(s);
    }
    if (!zero_coupon && !coupon_rate_adjustment.is_none())
        changes = given_dated_column(coupon_rate_adjustment, "coupon_rate", "coupon_rate_adjustment");
    const bonds::Schedule s =
        schedule_of(zero_coupon, terms, repayments ? &*repayments : nullptr, changes ? &*changes : nullptr);
    if (refused(s)) refuse_schedule(s, terms, where);
    return schedule_pair(s);
}

namespace {

// ---- CashFlowBuilder: the per-bond data -------------------------------------------

// Per bond, its rows with the bond level dropped, the bonds in ascending
// order: what grouping on the bond level gives, made by cutting the rows
// sorted by bond (a grouping costs a pandas object per bond twice over).
py::dict split_by_bond(const py::object& obj) {
    py::dict out;
    if (obj.is_none()) return out;
    py::object pd = nb::pd(), np = nb::np();
    py::object index = obj.attr("index");
    // Groups come in the order of the level's labels, ascending as the client's are.
    const bool cut = py::isinstance(index, pd.attr("MultiIndex")) && py::len(index.attr("names")) == 2 &&
                     nb::equals(index.attr("names")[py::int_(0)], py::str("order_book_id")) &&
                     nb::truthy(nb::level_labels(index, 0).attr("is_monotonic_increasing"));
    if (!cut) {
        for (py::handle item : obj.attr("groupby")("level"_a = "order_book_id")) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            out[pair[0]] = pair[1].attr("droplevel")(0);
        }
        return out;
    }
    // Rows by their bond's label, stably; rows without a bond go.
    py::object labels = nb::level_labels(index, 0);
    const std::vector<std::int64_t> codes = nb::level_codes(index, 0);
    std::vector<std::int64_t> order;
    order.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] >= 0) order.push_back(static_cast<std::int64_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return codes[static_cast<std::size_t>(a)] < codes[static_cast<std::size_t>(b)];
    });
    py::array_t<std::int64_t> taken(static_cast<py::ssize_t>(order.size()), order.data());
    py::object rest = index.attr("get_level_values")(1).attr("take")(taken);

    const bool series = py::isinstance(obj, pd.attr("Series"));
    const bool dated_floats = series && nb::equals(obj.attr("dtype"), np.attr("dtype")("float64")) &&
                              nb::equals(rest.attr("dtype"), np.attr("dtype")("M8[ns]"));
    py::object sorted = obj.attr("take")(taken);
    if (!series) sorted.attr("index") = rest;
    std::vector<std::int64_t> stamps;
    nb::DoubleArray values;
    py::object cells;
    if (dated_floats) {
        stamps = nb::stamps_of(rest, nb::NaT::no_stamp, "cash_flow");
        values = nb::as_doubles(sorted);
    } else if (series) {
        cells = sorted.attr("to_numpy")();
    }
    for (std::size_t a = 0; a < order.size();) {
        const std::int64_t code = codes[static_cast<std::size_t>(order[a])];
        std::size_t b = a + 1;
        while (b < order.size() && codes[static_cast<std::size_t>(order[b])] == code) ++b;
        py::object label = labels[py::int_(code)];
        py::slice rows(static_cast<py::ssize_t>(a), static_cast<py::ssize_t>(b), 1);
        if (dated_floats) {
            py::object part =
                nb::dated_series(std::span(stamps).subspan(a, b - a), std::span(values.data() + a, b - a));
            part.attr("index").attr("name") = rest.attr("name");
            part.attr("name") = obj.attr("name");
            out[label] = part;
        } else if (series) {
            out[label] = pd.attr("Series")(cells[rows], "index"_a = rest[rows], "name"_a = obj.attr("name"),
                                           "copy"_a = true);
        } else {
            out[label] = sorted.attr("iloc")[rows].attr("copy")();
        }
        a = b;
    }
    return out;
}

py::dict cash_flows_of(const char* operation, py::object bond_list) {
    py::object df = nb::client_fn(operation)(bond_list);
    if (df.is_none()) return py::dict();
    df.attr("index").attr("__setattr__")("names", nb::text_list({"order_book_id", "date"}));
    return split_by_bond(df[py::str("total_payment")]);
}

py::dict _get_expect_cash_flow(py::object bond_list) {
    return cash_flows_of("bond.get_expected_cash_flow", std::move(bond_list));
}

py::dict _get_initial_cash_flow(py::object bond_list) {
    return cash_flows_of("bond.get_initial_cash_flow", std::move(bond_list));
}

// ---- CashFlowBuilder: the records built natively --------------------------------------

// What the cash flows of the records built natively read, by bond code and by
// record (core/bonds/bond_information's records, date by date).
struct Records {
    std::vector<std::int64_t> stamps;  // per date code, ascending
    std::vector<py::object> frames;    // per date code, the frame made from its records (null: none)
    bonds::BondInformation info;
    std::vector<py::object> ids;
    std::vector<char> regular, prepayment, zero;
    std::vector<std::int64_t> value_date;
    std::vector<double> par, rate, frequency, interval;

    // The date code of `frame` when it is one made here for the stamp, else -1.
    std::ptrdiff_t code_of(std::int64_t stamp, py::handle frame) const {
        const auto it = std::lower_bound(stamps.begin(), stamps.end(), stamp);
        if (it == stamps.end() || *it != stamp) return -1;
        const auto code = it - stamps.begin();
        return frames[static_cast<std::size_t>(code)].is(frame) ? code : -1;
    }
};

// One date's records as the cash flows read them, row by row.
struct DayRecords {
    std::vector<py::handle> ids;
    py::object owner;  // holds the ids read from a frame
    py::object frame;  // the frame read, for a cell to be refused as the functions refuse it
    std::vector<char> rebuild, regular, prepayment, zero;
    std::vector<std::int64_t> value_date, short_maturity;
    std::vector<double> par, rate, frequency, interval, payments;

    std::size_t size() const { return ids.size(); }

    void read(const Records& r, std::size_t code) {
        const std::size_t first = r.info.first[code], last = r.info.first[code + 1], n = last - first;
        for (auto* v : {&rebuild, &regular, &prepayment, &zero}) v->resize(n);
        for (auto* v : {&value_date, &short_maturity}) v->resize(n);
        for (auto* v : {&par, &rate, &frequency, &interval, &payments}) v->resize(n);
        ids.resize(n);
        owner = py::object();
        frame = py::object();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = first + k, b = static_cast<std::size_t>(r.info.bond[at]);
            ids[k] = r.ids[b];
            rebuild[k] = r.info.rebuild[at];
            regular[k] = r.regular[b];
            prepayment[k] = r.prepayment[b];
            zero[k] = r.zero[b];
            value_date[k] = r.value_date[b];
            short_maturity[k] = r.info.short_maturity_date[at];
            par[k] = r.par[b];
            rate[k] = r.rate[b];
            frequency[k] = r.frequency[b];
            interval[k] = r.interval[b];
            payments[k] = r.info.total_payment_number[at];
        }
    }

    void read(const py::object& record) {
        frame = record;
        owner = record.attr("index").attr("tolist")();
        ids.clear();
        for (py::handle id : owner) ids.push_back(id);
        const auto flags = [&](const char* column, std::vector<char>& out) {
            out.clear();
            for (py::handle v : record[py::str(column)].attr("tolist")()) out.push_back(nb::truthy(v));
        };
        flags("rebuild", rebuild);
        flags("regular", regular);
        flags("prepayment", prepayment);
        zero.clear();
        const py::str zero_coupon("zero_coupon");
        for (py::handle v : record[py::str("coupon_method")].attr("tolist")())
            zero.push_back(nb::equals(v, zero_coupon));
        // Each at its midnight, as the functions read a record's dates; a day
        // without one pandas can hold is left to date_at, which refuses it.
        const auto midnights = [&](const char* column, std::vector<std::int64_t>& out) {
            out = nb::stamps_of(record[py::str(column)], nb::NaT::no_stamp, "bond_info");
            for (std::int64_t& s : out)
                if (s != bonds::kNoDate)
                    s = core::time::stamp_of_day(core::time::day_of_nanos(s)).value_or(bonds::kNoDate);
        };
        midnights("value_date", value_date);
        midnights("short_maturity_date", short_maturity);
        const auto numbers = [&](const char* column, std::vector<double>& out) {
            const nb::DoubleArray a = nb::as_doubles(record[py::str(column)]);
            out.assign(a.data(), a.data() + a.size());
        };
        numbers("par_value", par);
        numbers("coupon_rate", rate);
        numbers("coupon_frequency", frequency);
        numbers("coupon_interval", interval);
        numbers("total_payment_number", payments);
    }

    // The stamp of a date field of row `i`, refused as the functions refuse a missing one.
    std::int64_t date_at(std::size_t i, const std::vector<std::int64_t>& stamps, const char* column) const {
        if (stamps[i] != bonds::kNoDate || !frame) return stamps[i];
        return nb::stamp_of(frame[py::str(column)].attr("iloc")[py::int_(i)], nb::NaT::refused, "bond_info");
    }
};

// A schedule computed natively, ready for re-dating.
struct Computed {
    bool fits = false;
    Dated payments;
};

// What serving one builder keeps between calls. Python objects are held, so
// that no address is reused while it is a key.
struct BuilderState {
    // Flows, repayments and rate changes read once per object: the builder's
    // per-bond frames and series live as long as it and nobody rewrites them.
    std::unordered_map<PyObject*, std::pair<py::object, Dated>> dated;
    // Each bond's last schedule: from one date to the next it mostly stays
    // the same, and is then neither looked up, computed nor made into a
    // Series again. The pair the cache gave, or the schedule computed here.
    struct Last {
        py::object id;
        bonds::BondTerms terms;
        bool zero, prepayment;
        const Dated *repayments, *changes;
        py::object stored;
        std::shared_ptr<Computed> computed;
    };
    std::unordered_map<PyObject*, Last> schedules;
    std::unique_ptr<Records> records;

    const Dated& dated_of(py::handle holder, const char* column, const char* name) {
        auto it = dated.find(holder.ptr());
        if (it != dated.end()) return it->second.second;
        Dated d = column ? dated_column(holder, column, name) : dated_series_values(holder);
        return dated
            .emplace(holder.ptr(), std::make_pair(py::reinterpret_borrow<py::object>(holder), std::move(d)))
            .first->second.second;
    }
};

// One state per builder, dropped when the builder goes.
std::unordered_map<PyObject*, BuilderState>* states = nullptr;

BuilderState& state_of(const py::object& self) {
    auto it = states->find(self.ptr());
    if (it != states->end()) return it->second;
    PyObject* key = self.ptr();
    py::cpp_function forget([key]() { states->erase(key); });
    py::module_::import("weakref").attr("finalize")(self, forget);
    return (*states)[key];
}

// ---- CashFlowBuilder: the records of every date, in one pass ------------------------------

// The bonds whose par is repaid in instalments: two or more face-value
// repayments with a share, or any number of them without one.
py::set repaid_in_instalments(const py::object& prepayment_infos) {
    py::object records =
        prepayment_infos[prepayment_infos[py::str("pay_type")].attr("__eq__")(py::str(kFaceValueRepayment))];
    py::set repaid(records.attr("index").attr("get_level_values")(0).attr("unique")());
    py::object counts =
        records.attr("reset_index")().attr("groupby")("order_book_id")[py::str("prepay_ratio")].attr(
            "count")();
    py::set single(counts[counts.attr("__eq__")(1)].attr("index"));
    return repaid - single;
}

bool has_dtype(const py::object& values, const char* dtype) {
    return nb::equals(values.attr("dtype"), nb::np().attr("dtype")(dtype));
}

// A frame whose columns include these, each of this dtype.
bool has_columns(const py::object& frame,
                 std::initializer_list<std::pair<const char*, const char*>> columns) {
    if (!py::isinstance(frame, nb::pd().attr("DataFrame"))) return false;
    py::object own = frame.attr("columns");
    if (!nb::truthy(own.attr("is_unique"))) return false;
    for (const auto& [column, dtype] : columns)
        if (!own.contains(column) || (dtype && !has_dtype(frame[py::str(column)], dtype))) return false;
    return true;
}

// Valuations keyed by (bond, date) for the dates x bonds grid; bonds
// outside the basic information get codes of their own.
struct ValuationRows {
    std::vector<std::int32_t> bond, date;
};

std::optional<ValuationRows> valuation_rows(const py::object& frame, nb::Labels& ids,
                                            std::span<const std::int64_t> dates) {
    py::object index = frame.attr("index");
    if (!py::isinstance(index, nb::pd().attr("MultiIndex")) || py::len(index.attr("names")) != 2)
        return std::nullopt;
    py::list names(index.attr("names"));
    const bool first_is_date = nb::equals(names[0], py::str("date"));
    if (first_is_date == nb::equals(names[1], py::str("date"))) return std::nullopt;
    const py::ssize_t date_level = first_is_date ? 0 : 1, bond_level = 1 - date_level;
    py::object days = nb::level_labels(index, date_level);
    if (!has_dtype(days, "M8[ns]") || !days.attr("tz").is_none()) return std::nullopt;
    std::vector<std::int32_t> code_of_label;
    for (py::handle label : nb::level_labels(index, bond_level).attr("tolist")())
        code_of_label.push_back(ids.code(label));
    const std::vector<std::int32_t> date_of_label =
        core::rows::positions(nb::stamps_of(days, nb::NaT::no_stamp, "valuations"), dates);
    ValuationRows out;
    const std::vector<std::int64_t> bond_codes = nb::level_codes(index, bond_level);
    const std::vector<std::int64_t> date_codes = nb::level_codes(index, date_level);
    out.bond.resize(bond_codes.size());
    out.date.resize(date_codes.size());
    for (std::size_t i = 0; i < bond_codes.size(); ++i) {
        out.bond[i] = bond_codes[i] < 0 ? -1 : code_of_label[static_cast<std::size_t>(bond_codes[i])];
        out.date[i] = date_codes[i] < 0 ? -1 : date_of_label[static_cast<std::size_t>(date_codes[i])];
    }
    return out;
}

struct NativeInputs {
    const py::object &self, &trading_dates, &basic_infos, &adjustments, &prepayments, &option_infos,
        &initial_cash_flows, &short_valuation, &long_valuation;
};

// A column of doubles gathered at `rows` (NaN at a row below 0).
py::array_t<double> gathered(const nb::DoubleArray& column, std::span<const std::int32_t> rows) {
    py::array_t<double> out(static_cast<py::ssize_t>(rows.size()));
    double* w = out.mutable_data();
    for (std::size_t k = 0; k < rows.size(); ++k)
        w[k] = rows[k] < 0 ? std::numeric_limits<double>::quiet_NaN()
                           : column.data()[static_cast<std::size_t>(rows[k])];
    return out;
}

template <class T, class F>
py::array_t<T> array_of(std::size_t n, F value) {
    py::array_t<T> out(static_cast<py::ssize_t>(n));
    T* w = out.mutable_data();
    for (std::size_t k = 0; k < n; ++k) w[k] = value(k);
    return out;
}

void warn(const char* what, const py::object& date, const py::object& basic_infos) {
    const std::string text = std::string(what) + py::str(date).cast<std::string>() + " with " +
                             py::str(basic_infos.attr("index")).cast<std::string>();
    nb::module_attr(kModule, "analysis_context").attr("logger").attr("warn")(text);
}

// The records of every trading date into `out`, as _build_bond_information
// gives them date by date; false (nothing done) when a function it stands for
// is replaced or an input is not the client's usual frame, which the date by
// date build then reads with the frame library's own rules.
bool build_records(const NativeInputs& in, py::dict& out) {
    const py::object &basic = in.basic_infos, &short_valuation = in.short_valuation,
                     &long_valuation = in.long_valuation;
    if (!class_defines(in.self, "_build_bond_information", originals->build_bond_information) ||
        !module_defines("find_future_exec_date", originals->find_future_exec_date) ||
        !module_defines("get_chinabond_short_maturity_date", originals->get_chinabond_short_maturity_date))
        return false;

    // The inputs, each as the client delivers it.
    constexpr const char* kDate = "M8[ns]";
    constexpr const char* kNumber = "float64";
    if (!has_columns(basic, {{"coupon_method", "O"},
                             {"value_date", kDate},
                             {"maturity_date", kDate},
                             {"initial_maturity_date", kDate},
                             {"maturity_year", kNumber},
                             {"coupon_frequency", kNumber},
                             {"par_value", kNumber},
                             {"coupon_rate", kNumber}}))
        return false;
    py::object basic_index = basic.attr("index");
    if (py::isinstance(basic_index, nb::pd().attr("MultiIndex")) || !has_dtype(basic_index, "O") ||
        !nb::truthy(basic_index.attr("is_unique")))
        return false;
    py::object basic_columns = basic.attr("columns");
    for (auto added :
         {std::span<const char* const>(kShortColumns), std::span<const char* const>(kLongColumns),
          std::span<const char* const>(kFlagColumns)})
        for (const char* column : added)
            if (basic_columns.contains(column)) return false;
    if (!has_columns(short_valuation, {{"time_to_maturity", kNumber},
                                       {"ytm", kNumber},
                                       {"dirty_price_eod", kNumber},
                                       {"curve_name", "O"}}))
        return false;
    if (!long_valuation.is_none() &&
        (!has_columns(long_valuation, {{"time_to_maturity", kNumber}, {"ytm", kNumber}}) ||
         py::len(long_valuation.attr("columns")) != 2 ||
         !nb::equals(long_valuation.attr("columns")[py::int_(0)], py::str("time_to_maturity"))))
        return false;
    const auto keyed_by_bond_level = [](const py::object& frame) {
        py::object index = frame.attr("index");
        return py::isinstance(index, nb::pd().attr("MultiIndex")) &&
               py::list(index.attr("names")).contains(py::str("order_book_id")) &&
               !frame.attr("columns").contains("order_book_id");
    };
    if (!in.adjustments.is_none() &&
        (!has_columns(in.adjustments, {{"publish_date", kDate}, {"coupon_rate", kNumber}}) ||
         !keyed_by_bond_level(in.adjustments)))
        return false;
    if (!in.option_infos.is_none() &&
        (!has_columns(in.option_infos, {{"order_book_id", "O"}, {"exec_date", kDate}}) ||
         py::list(in.option_infos.attr("index").attr("names")).contains(py::str("order_book_id"))))
        return false;
    if (!PyDict_CheckExact(in.initial_cash_flows.ptr())) return false;

    // The dates, each as _build_bond_information reads it.
    std::vector<py::object> dates;
    std::vector<std::int64_t> stamps;
    try {
        for (py::handle d : in.trading_dates) {
            dates.push_back(py::reinterpret_borrow<py::object>(d));
            stamps.push_back(nb::stamp_of(d, nb::NaT::refused, "date"));
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;  // refused when its date comes
    }
    std::vector<std::int64_t> distinct = stamps;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // Bond codes: the basic information's rows first, then bonds valued only.
    nb::Labels ids;
    for (py::handle id : basic_index.attr("tolist")()) ids.code(id);
    const std::size_t n_bonds = ids.size();
    const auto short_rows = valuation_rows(short_valuation, ids, distinct);
    std::optional<ValuationRows> long_rows;
    if (!short_rows) return false;
    if (!long_valuation.is_none() && !(long_rows = valuation_rows(long_valuation, ids, distinct)))
        return false;
    const std::size_t n_codes = ids.size();
    core::rows::RowGrid short_grid(distinct.size(), n_codes, short_rows->date, short_rows->bond);
    std::optional<core::rows::RowGrid> long_grid;
    if (long_rows) long_grid.emplace(distinct.size(), n_codes, long_rows->date, long_rows->bond);
    if (short_grid.repeated || (long_grid && long_grid->repeated)) return false;

    const nb::DoubleArray short_ttm = nb::as_doubles(short_valuation[py::str("time_to_maturity")]);
    const nb::DoubleArray short_ytm = nb::as_doubles(short_valuation[py::str("ytm")]);
    const nb::DoubleArray short_dirty = nb::as_doubles(short_valuation[py::str("dirty_price_eod")]);
    py::object curve_names = short_valuation[py::str("curve_name")].attr("to_numpy")();
    const std::vector<std::int64_t> no_curve = nb::int64s(nb::pd().attr("isna")(curve_names));
    std::vector<char> has_curve(no_curve.size());
    for (std::size_t i = 0; i < no_curve.size(); ++i) has_curve[i] = !no_curve[i];
    nb::DoubleArray long_ttm, long_ytm;
    if (long_rows) {
        long_ttm = nb::as_doubles(long_valuation[py::str("time_to_maturity")]);
        long_ytm = nb::as_doubles(long_valuation[py::str("ytm")]);
    }

    // A valued bond outside the basic information adds a row to a date's join
    // (dropped later): a column that cannot hold a missing value changes type.
    bool joins_add_rows = false;
    const auto outside = [&](std::int32_t bond) {
        return bond < 0 || bond >= static_cast<std::int32_t>(n_bonds);
    };
    for (std::size_t i = 0; i < short_rows->bond.size(); ++i)
        joins_add_rows |= outside(short_rows->bond[i]) && short_rows->date[i] >= 0;
    if (long_rows)
        for (std::size_t i = 0; i < long_rows->bond.size(); ++i)
            joins_add_rows |=
                outside(long_rows->bond[i]) && long_rows->date[i] >= 0 && !std::isnan(long_ttm.data()[i]);
    if (joins_add_rows)
        for (py::handle dtype : basic.attr("dtypes")) {
            const std::string kind = py::str(dtype.attr("kind"));
            if (kind != "f" && kind != "O" && kind != "M") return false;
        }

    py::set instalments;
    if (!in.prepayments.is_none()) {
        try {
            instalments = repaid_in_instalments(in.prepayments);
        } catch (py::error_already_set&) {
            return false;  // the date by date build fails as the frame library fails
        }
    }

    // Per bond.
    const std::vector<std::int64_t> value_date =
        nb::stamps_of(basic[py::str("value_date")], nb::NaT::no_stamp, "basic_infos");
    const std::vector<std::int64_t> maturity_date =
        nb::stamps_of(basic[py::str("maturity_date")], nb::NaT::no_stamp, "basic_infos");
    const std::vector<std::int64_t> initial_maturity_date =
        nb::stamps_of(basic[py::str("initial_maturity_date")], nb::NaT::no_stamp, "basic_infos");
    const nb::DoubleArray maturity_year = nb::as_doubles(basic[py::str("maturity_year")]);
    const nb::DoubleArray frequency = nb::as_doubles(basic[py::str("coupon_frequency")]);
    auto records = std::make_unique<Records>();
    std::vector<bonds::CouponMethod> method(n_bonds);
    std::vector<char> has_initial(n_bonds);
    py::list methods = basic[py::str("coupon_method")].attr("tolist")();
    const py::str zero_coupon("zero_coupon"), fixed_rate("fixed_rate");
    for (std::size_t b = 0; b < n_bonds; ++b) {
        py::object id = ids.label(static_cast<std::int32_t>(b));
        const bool zero = nb::equals(methods[b], zero_coupon);
        method[b] = zero                                 ? bonds::CouponMethod::zero_coupon
                    : nb::equals(methods[b], fixed_rate) ? bonds::CouponMethod::fixed_rate
                                                         : bonds::CouponMethod::other;
        has_initial[b] = in.initial_cash_flows.contains(id);
        records->ids.push_back(id);
        records->zero.push_back(zero);
        records->regular.push_back(bonds::regular_term(maturity_year.data()[b]));
        records->prepayment.push_back(instalments.contains(id));
        records->interval.push_back(bonds::coupon_interval(frequency.data()[b]));
    }
    records->value_date = value_date;
    records->frequency.assign(frequency.data(), frequency.data() + n_bonds);
    const nb::DoubleArray par = nb::as_doubles(basic[py::str("par_value")]);
    const nb::DoubleArray rate = nb::as_doubles(basic[py::str("coupon_rate")]);
    records->par.assign(par.data(), par.data() + n_bonds);
    records->rate.assign(rate.data(), rate.data() + n_bonds);

    // Coupon-rate records that carry a rate, and option records, by bond.
    const auto bond_code = [&](py::handle id) {
        const std::int32_t c = ids.find(id);
        return c < static_cast<std::int32_t>(n_bonds) ? c : -1;
    };
    std::optional<bonds::RecordsByBond> publications, exercises;
    if (!in.adjustments.is_none()) {
        py::object index = in.adjustments.attr("index");
        const py::ssize_t level = nb::level_position(index, "order_book_id");
        std::vector<std::int32_t> code_of_label;
        for (py::handle label : nb::level_labels(index, level).attr("tolist")())
            code_of_label.push_back(bond_code(label));
        const std::vector<std::int64_t> codes = nb::level_codes(index, level);
        const nb::DoubleArray rates = nb::as_doubles(in.adjustments[py::str("coupon_rate")]);
        const std::vector<std::int64_t> published = nb::stamps_of(
            in.adjustments[py::str("publish_date")], nb::NaT::no_stamp, "coupon_rate_adjustment");
        std::vector<std::int32_t> owner(codes.size(), -1);
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] >= 0 && !std::isnan(rates.data()[i]))
                owner[i] = code_of_label[static_cast<std::size_t>(codes[i])];
        publications.emplace(owner, published, n_bonds);
    }
    if (!in.option_infos.is_none()) {
        std::vector<std::int32_t> owner;
        for (py::handle id : in.option_infos[py::str("order_book_id")].attr("tolist")())
            owner.push_back(bond_code(id));
        exercises.emplace(
            owner, nb::stamps_of(in.option_infos[py::str("exec_date")], nb::NaT::no_stamp, "option_infos"),
            n_bonds);
    }

    const bonds::BondInformationInputs inputs{
        {method, value_date, maturity_date, initial_maturity_date, nb::view(maturity_year),
         nb::view(frequency), has_initial},
        distinct,
        {&short_grid, nb::view(short_ttm), nb::view(short_ytm), has_curve},
        {long_grid ? &*long_grid : nullptr, nb::view(long_ttm), nb::view(long_ytm), {}},
        publications ? &*publications : nullptr,
        exercises ? &*exercises : nullptr};
    records->info = bonds::bond_information(inputs);
    const bonds::BondInformation& info = records->info;

    // One frame of the records of the dates with long valuations, one of the
    // others; each date's frame is cut from its own.
    py::object pd = nb::pd();
    const auto frame_of = [&](bool with_long, std::vector<std::size_t>& at) -> py::object {
        std::vector<std::size_t> picked, date_of;
        at.assign(distinct.size() + 1, 0);
        for (std::size_t d = 0; d < distinct.size(); ++d) {
            at[d] = picked.size();
            const bool dated_long = long_grid && long_grid->dated[d];
            if (dated_long != with_long) continue;
            for (std::size_t r = info.first[d]; r < info.first[d + 1]; ++r) {
                picked.push_back(r);
                date_of.push_back(d);
            }
        }
        at[distinct.size()] = picked.size();
        const std::size_t n = picked.size();
        std::vector<std::int32_t> short_at(n), long_at(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t r = picked[k], d = date_of[k];
            short_at[k] = short_grid.row(d, info.bond[r]);
            long_at[k] = long_grid ? long_grid->row(d, info.bond[r]) : -1;
            if (long_at[k] >= 0 && std::isnan(long_ttm.data()[static_cast<std::size_t>(long_at[k])]))
                long_at[k] = -1;  // a long valuation without a maturity is dropped
        }
        const auto per_bond = [&](auto value) {
            return [&, value](std::size_t k) { return value(info.bond[picked[k]]); };
        };
        py::object frame = basic.attr("take")(
            array_of<std::int64_t>(n, [&](std::size_t k) { return info.bond[picked[k]]; }));
        frame[py::str("short_ttm")] = gathered(short_ttm, short_at);
        frame[py::str("short_ytm")] = gathered(short_ytm, short_at);
        frame[py::str("short_dirty_price")] = gathered(short_dirty, short_at);
        frame[py::str("curve_name")] =
            curve_names.attr("take")(array_of<std::int64_t>(n, [&](std::size_t k) { return short_at[k]; }));
        if (with_long) {
            frame[py::str("long_ttm")] = gathered(long_ttm, long_at);
            frame[py::str("long_ytm")] = gathered(long_ytm, long_at);
        }
        frame[py::str("regular")] = array_of<bool>(
            n, per_bond([&](std::int32_t b) { return records->regular[static_cast<std::size_t>(b)] != 0; }));
        frame[py::str("with_option")] =
            array_of<bool>(n, [&](std::size_t k) { return info.with_option[picked[k]] != 0; });
        frame[py::str("short_maturity_date")] = array_of<std::int64_t>(n, [&](std::size_t k) {
                                                    return info.short_maturity_date[picked[k]];
                                                }).attr("view")("M8[ns]");
        frame[py::str("coupon_interval")] = array_of<double>(
            n, per_bond([&](std::int32_t b) { return records->interval[static_cast<std::size_t>(b)]; }));
        frame[py::str("total_payment_number")] =
            array_of<double>(n, [&](std::size_t k) { return info.total_payment_number[picked[k]]; });
        frame[py::str("rebuild")] =
            array_of<bool>(n, [&](std::size_t k) { return info.rebuild[picked[k]] != 0; });
        frame[py::str("prepayment")] = array_of<bool>(
            n,
            per_bond([&](std::int32_t b) { return records->prepayment[static_cast<std::size_t>(b)] != 0; }));
        frame[py::str("order_book_id")] = frame.attr("index").attr("values");
        frame.attr("index") = frame.attr("index").attr("rename")("order_book_id");
        // One block per type (a copy consolidates), so that each date's cut copies few.
        return frame.attr("copy")();
    };
    std::vector<std::size_t> at_long, at_short;
    py::object with_long = long_grid ? frame_of(true, at_long) : py::object();
    py::object without_long = frame_of(false, at_short);

    const std::vector<std::int32_t> code_of_date = core::rows::positions(stamps, distinct);
    records->stamps = distinct;
    records->frames.assign(distinct.size(), py::object());
    for (std::size_t t = 0; t < dates.size(); ++t) {
        const auto d = static_cast<std::size_t>(code_of_date[t]);
        // As _build_bond_information says it: the date at midnight.
        const auto said = [&] { return nb::pd().attr("Timestamp")(stamps[t]); };
        if (!long_valuation.is_none() && !long_grid->dated[d])
            warn("no long valuation at date ", said(), basic);
        if (!short_grid.dated[d]) {
            warn("no valuation at date ", said(), basic);
            continue;
        }
        if (info.beyond_dates[d] >= 0) {
            const auto b = static_cast<std::size_t>(info.beyond_dates[d]);
            refuse_maturity_beyond_dates(
                short_ttm.data()[static_cast<std::size_t>(short_grid.row(d, static_cast<std::int32_t>(b)))],
                records->ids[b]);
        }
        const bool dated_long = long_grid && long_grid->dated[d];
        const std::vector<std::size_t>& at = dated_long ? at_long : at_short;
        py::object frame = (dated_long ? with_long : without_long)
                               .attr("iloc")[py::slice(static_cast<py::ssize_t>(at[d]),
                                                       static_cast<py::ssize_t>(at[d + 1]), 1)]
                               .attr("copy")();
        out[dates[t]] = frame;
        records->frames[d] = frame;
    }
    state_of(in.self).records = std::move(records);
    return true;
}

py::object records_by_date(py::object self, py::object trading_dates, py::object basic_infos,
                           py::object adjustments, py::object prepayments, py::object option_infos,
                           py::object initial_cash_flows, py::object chinabond_valuation,
                           py::object long_valuation) {
    py::dict records;
    const NativeInputs in{self,         trading_dates,      basic_infos,         adjustments,   prepayments,
                          option_infos, initial_cash_flows, chinabond_valuation, long_valuation};
    if (build_records(in, records)) return records;
    py::object build = self.attr("_build_bond_information");
    for (py::handle date : trading_dates) {
        py::object record = build(date, basic_infos, adjustments, prepayments, option_infos,
                                  initial_cash_flows, chinabond_valuation, long_valuation);
        if (!record.is_none()) records[date] = record;
    }
    return records;
}

// A frame whose date columns hold dates (or only missing values): texts
// there would fail deep in a date's build, naming no argument.
void require_basic_infos(const py::object& basic_infos) {
    nb::require_frame(basic_infos, "basic_infos");
    py::object columns = basic_infos.attr("columns");
    py::object infer = nb::pd().attr("api").attr("types").attr("infer_dtype");
    for (const char* column : {"value_date", "maturity_date", "initial_maturity_date"}) {
        if (!columns.contains(column)) continue;
        py::object values = basic_infos[py::str(column)];
        if (!py::hasattr(values, "dtype")) continue;  // a repeated column name
        if (py::str(values.attr("dtype").attr("kind")).cast<std::string>() == "M") continue;
        const std::string kind = py::str(infer(values, "skipna"_a = true));
        if (kind == "datetime64" || kind == "datetime" || kind == "date" || kind == "empty" ||
            !nb::truthy(values.attr("notna")().attr("any")()))
            continue;
        nb::raise_builtin(PyExc_TypeError, std::string("Argument 'basic_infos': column '") + column +
                                               "' must hold dates, got " + kind + " values");
    }
}

void builder_init(py::object self, py::object bond_list, py::object basic_infos,
                  py::object chinabond_valuation, py::object trading_dates) {
    const nb::Door door("CashFlowBuilder");
    if (door.reads()) {
        nb::require_given_ids(bond_list, "bond_list", "CashFlowBuilder");
        require_basic_infos(basic_infos);
        nb::require_frame(chinabond_valuation, "chinabond_valuation");
        trading_dates = nb::read_days(trading_dates, "trading_dates", nb::Days::period);
    }
    self.attr("bond_list") = bond_list;
    self.attr("basic_infos") = basic_infos;
    py::object pre_start = trading_dates[py::int_(0)];
    py::object end_date = trading_dates[py::int_(-1)];

    py::object adjustments = nb::client_fn("bond.get_basic_info_adjustment")(
        bond_list, "groups"_a = nb::text_list({"coupon_rate"}));
    py::object prepayments = nb::client_fn("bond.get_prepayment_info")(bond_list);
    py::object initial_cash_flows = self.attr("_get_initial_cash_flow")(bond_list);
    py::object expect_cash_flows = self.attr("_get_expect_cash_flow")(bond_list);
    py::object option_infos = nb::module_attr(kModule, "collect_option_info")(bond_list);
    py::object long_valuation = nb::ask_call(
        "bond.get_valuation", py::make_tuple(bond_list),
        py::dict("start_date"_a = pre_start, "end_date"_a = end_date, "valuation_type"_a = "long",
                 "source"_a = "chinabond", "fields"_a = nb::text_list({"time_to_maturity", "ytm"})));
    if (!long_valuation.is_none()) long_valuation = first_valuations(long_valuation);

    py::object records =
        records_by_date(self, trading_dates, basic_infos, adjustments, prepayments, option_infos,
                        initial_cash_flows, chinabond_valuation, long_valuation);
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
    return frame[kind.attr("isin")(nb::text_list({"zero_coupon", "fixed_rate"}))].attr("copy")();
}

py::object regular_flags(const py::object& frame) {
    py::object year = frame[py::str("maturity_year")];
    return year.attr("__mod__")(0.5).attr("__eq__")(0);
}

py::object _build_bond_information(py::object /*self*/, py::object date, py::object basic_infos,
                                   py::object coupon_rate_adjustment, py::object prepayment_infos,
                                   py::object option_infos, py::object initial_cash_flows,
                                   py::object chinabond_valuation, py::object chinabond_valuation_long) {
    const nb::Door door("_build_bond_information");
    py::object pd = nb::pd();
    date = door.reads() ? nb::requested_date(date, "date") : nb::timestamp(date);
    // Handed to find_future_exec_date, which reads nothing again.
    if (door.reads() && !option_infos.is_none()) nb::require_frame(option_infos, "option_infos");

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
        day_short[nb::text_list({"time_to_maturity", "ytm", "dirty_price_eod", "curve_name"})].attr("rename")(
            "columns"_a = short_names);
    py::list parts;
    parts.append(basic_infos);
    parts.append(short_columns);
    if (!day_long.is_none()) {
        day_long = day_long.attr("dropna")("subset"_a = nb::text_list({"time_to_maturity"}))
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
    info.attr("dropna")("subset"_a = nb::text_list({"short_maturity_date", "value_date", "coupon_frequency",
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

    info[py::str("prepayment")] = false;
    if (!prepayment_infos.is_none()) {
        py::list instalments = set_list(repaid_in_instalments(prepayment_infos) & row_ids);
        if (py::len(instalments) > 0) set_rows(info, instalments, "prepayment", py::bool_(true));
    }
    info[py::str("order_book_id")] = info.attr("index").attr("values");
    info.attr("index").attr("__setattr__")("name", "order_book_id");
    return info;
}

// ---- cash flow at a date ---------------------------------------------------------------

py::object get_expect_cash_flow_at(py::object self, py::object bond, py::object date) {
    const nb::Door door("get_expect_cash_flow_at");
    if (door.reads()) {
        nb::require_given_text(bond, "bond");
        date = nb::read_day(date, "date");
    }
    py::list bonds_asked;
    bonds_asked.append(bond);
    py::dict flows = self.attr("_get_expect_cash_flow")(bonds_asked);
    if (!flows.contains(bond)) return py::none();
    return nb::module_attr(kModule, "cash_flow_tenor_adjustment")(flows[bond], date);
}

// Which cash flow serves a bond on a date, the one decision of both ways of
// answering, the native pass and the module's functions: a bond whose data
// never changed keeps its initial cash flow; an irregular one takes the
// client's expected cash flow; any other its schedule (kept in the cache every
// builder shares, by the bond and all the schedule is computed from), or the
// expected cash flow, when it has one, where no schedule fits the bond's data.
template <class Bond>
auto serve(Bond& bond) -> decltype(bond.initial()) {
    if (!bond.rebuilt()) return bond.initial();
    if (!bond.regular()) return bond.expected();
    auto schedule = bond.schedule();
    return bond.fits(schedule) ? bond.scheduled(schedule) : bond.expected();
}

py::object cache_of(const py::object& self) {
    return self.attr("cash_flow_cache");
}

// The bond's entry in one of the builder's per-bond dicts, or None.
py::object entry_of(const py::object& self, const char* attribute, py::handle id) {
    py::object found = nb::find_item(self.attr(attribute), id);
    return found ? found : py::object(py::none());
}

bool needs_repayments(const py::object& info) {
    return nb::truthy(info[py::str("prepayment")]) &&
           !nb::equals(info[py::str("coupon_method")], py::str("zero_coupon"));
}

// The id, not the schedule the builder looked up for it, is what the caller gave.
[[noreturn]] void refuse_unknown_instalments(py::handle id) {
    nb::raise_builtin(PyExc_AttributeError, "Argument 'order_book_id': " + std::string(py::repr(id)) +
                                                " is repaid in instalments, but the builder holds no "
                                                "repayment schedule for it");
}

// A bond of a date served through the module's functions: dated cash flows.
struct FunctionBond {
    const py::object &self, &id, &date, &info;

    bool rebuilt() const { return nb::truthy(info[py::str("rebuild")]); }
    bool regular() const { return nb::truthy(info[py::str("regular")]); }
    py::tuple initial() const { return py::make_tuple(nb::item(self.attr("initial_cash_flows"), id), true); }
    py::tuple expected() const { return py::make_tuple(entry_of(self, "expect_cash_flows", id), false); }
    py::tuple schedule() const {
        py::object cache = cache_of(self);
        py::object calc = nb::module_attr(kModule, "calc_cash_flow");
        py::object repayments = entry_of(self, "prepayment_infos", id);
        py::object changes = entry_of(self, "coupon_rate_adjustment", id);
        if (repayments.is_none() && calc.is(originals->calc_cash_flow) && needs_repayments(info))
            refuse_unknown_instalments(id);
        py::tuple key = key_of(repayments, changes);
        if (py::object hit = nb::find_item(cache, key)) return hit;
        py::tuple pair = calc(info, repayments, changes);
        if (py::len(cache) < kCashFlowCacheLimit) cache[key] = pair;
        return pair;
    }
    // The key of what calc_cash_flow reads of the record and the bond's data.
    py::tuple key_of(const py::object& repayments, const py::object& changes) const {
        const bool zero = nb::equals(info[py::str("coupon_method")], py::str("zero_coupon"));
        BuilderState& state = state_of(self);
        const Dated* repaid = zero || repayments.is_none() || !nb::truthy(info[py::str("prepayment")])
                                  ? nullptr
                                  : &state.dated_of(repayments, "prepay_ratio", "bond_prepayment");
        const Dated* changed = zero || changes.is_none()
                                   ? nullptr
                                   : &state.dated_of(changes, "coupon_rate", "coupon_rate_adjustment");
        return schedule_key(id, zero, terms_of(info, zero, nb::NaT::no_stamp), repaid, changed);
    }
    static bool fits(const py::tuple& pair) { return nb::truthy(pair[1]); }
    static py::tuple scheduled(const py::tuple& pair) { return pair; }
};

py::tuple _get_cash_flow_at(py::object self, py::object order_book_id, py::object date,
                            py::object bond_info) {
    const nb::Door door("_get_cash_flow_at");
    if (door.reads() && nb::truthy(bond_info[py::str("rebuild")]) &&
        nb::truthy(bond_info[py::str("regular")]))
        require_schedule_fields(bond_info, "_get_cash_flow_at");
    FunctionBond bond{self, order_book_id, date, bond_info};
    return serve(bond);
}

// The columns the native pass reads from a date's frame; a record without
// them takes the functions' way.
constexpr const char* kScheduleColumns[] = {
    "rebuild",      "regular",     "prepayment",       "value_date",      "short_maturity_date",
    "par_value",    "coupon_rate", "coupon_frequency", "coupon_interval", "total_payment_number",
    "coupon_method"};

constexpr const char* kScheduleNumbers[] = {"par_value", "coupon_rate", "coupon_frequency", "coupon_interval",
                                            "total_payment_number"};

// How a date's cash flows are served: from the records built natively, from
// the columns of the date's frame, or through the module's functions.
enum class Way { records, frame, functions };

Way way_of(const py::object& self, const py::object& frame, std::int64_t stamp, const BuilderState& state) {
    if (!class_defines(self, "_get_cash_flow_at", originals->get_cash_flow_at_impl) ||
        !module_defines("calc_cash_flow", originals->calc_cash_flow) ||
        !module_defines("cash_flow_tenor_adjustment", originals->cash_flow_tenor_adjustment) ||
        !own_coupon_rates())
        return Way::functions;
    if (state.records && state.records->code_of(stamp, frame) >= 0) return Way::records;
    py::object columns = frame.attr("columns");
    for (const char* column : kScheduleColumns)
        if (!columns.contains(py::str(column))) return Way::functions;
    // Numbers the native pass reads as such; the functions refuse anything else by name.
    for (const char* column : kScheduleNumbers)
        if (!nb::is_numeric64_series(frame[py::str(column)])) return Way::functions;
    return Way::frame;
}

// One date of one builder served natively into a ServedDay: each row's
// payments after the date, re-dated from the flow its decision picks.
class DayServer {
  public:
    DayServer(const py::object& self, BuilderState& state, const py::object& date, const DayRecords& records,
              ServedDay& out)
        : self_(self),
          state_(state),
          date_(date),
          now_(date.attr("value").cast<std::int64_t>()),
          records_(records),
          out_(out) {}

    void serve_all() {
        out_.clear();
        out_.rows.reserve(records_.size());
        for (std::size_t i = 0; i < records_.size(); ++i) {
            Bond bond{*this, i, records_.ids[i]};
            ServedDay::Row row = serve(bond);
            row.id = records_.ids[i];
            out_.rows.push_back(row);
        }
    }

  private:
    using Row = ServedDay::Row;

    // A schedule found in the cache (as the pair stored there) or computed now.
    struct Found {
        py::object stored;
        std::shared_ptr<Computed> computed;
    };

    struct Bond {
        DayServer& day;
        std::size_t i;
        py::handle id;

        bool rebuilt() const { return day.records_.rebuild[i]; }
        bool regular() const { return day.records_.regular[i]; }
        Row initial() {
            return day.re_dated(nb::item(day.attribute(day.initial_, "initial_cash_flows"), id), true);
        }
        Row expected() {
            py::object flow = nb::find_item(day.attribute(day.expected_, "expect_cash_flows"), id);
            return flow ? day.re_dated(flow, false) : Row{};
        }
        Found schedule() { return day.schedule(i, id); }
        static bool fits(const Found& f) {
            return f.computed ? f.computed->fits : nb::truthy(f.stored[py::int_(1)]);
        }
        Row scheduled(const Found& f) {
            return f.computed ? day.re_dated(f.computed->payments, true)
                              : day.re_dated(f.stored[py::int_(0)], true);
        }
    };

    const py::object& attribute(py::object& kept, const char* name) {
        if (!kept) kept = self_.attr(name);
        return kept;
    }

    Row re_dated(const Dated& payments, bool regular) {
        Row row;
        row.regular = regular;
        row.has_flow = true;
        row.start = out_.tenors.size();
        row.count = bonds::append_payments_after(payments, now_, out_.tenors, out_.amounts);
        return row;
    }

    Row re_dated(py::handle flow, bool regular) {
        if (flow.is_none()) return Row{{}, regular, false, 0, 0};
        return re_dated(state_.dated_of(flow, nullptr, "cash_flow"), regular);
    }

    // The bond's schedule, from the builder's last one when the same terms
    // and data give it, else from the cache or computed (and stored) now.
    Found schedule(std::size_t i, py::handle id) {
        const DayRecords& r = records_;
        const bool zero = r.zero[i], prepayment = r.prepayment[i];
        const Dated* repayments = nullptr;
        if (!zero && prepayment) {
            repayments = per_bond(prepayments_, "prepayment_infos", id, "prepay_ratio");
            if (!repayments) refuse_missing_repayments();
        }
        const Dated* changes =
            zero ? nullptr : per_bond(adjustments_, "coupon_rate_adjustment", id, "coupon_rate");
        bonds::BondTerms terms{r.date_at(i, r.value_date, "value_date"),
                               r.date_at(i, r.short_maturity, "short_maturity_date"),
                               r.par[i],
                               r.rate[i],
                               0.0,
                               0.0,
                               0.0};
        if (!zero) {
            terms.coupon_frequency = r.frequency[i];
            terms.coupon_interval = r.interval[i];
            terms.total_payment_number = r.payments[i];
        }
        BuilderState::Last& last = state_.schedules[id.ptr()];
        if (last.id && last.zero == zero && last.prepayment == prepayment && last.repayments == repayments &&
            last.changes == changes && std::memcmp(&last.terms, &terms, sizeof terms) == 0)
            return {last.stored, last.computed};

        py::object cache = attribute(cache_, "cash_flow_cache");
        py::tuple key = schedule_key(id, zero, terms, repayments, changes);
        Found found;
        if (py::len(cache) > 0)
            if (py::object hit = nb::find_item(cache, key)) found.stored = hit;
        if (!found.stored) {
            found.computed = compute(id, zero, terms, repayments, changes);
            if (py::len(cache) < kCashFlowCacheLimit) {
                py::object flow = py::none();
                if (found.computed->fits)
                    flow =
                        nb::dated_series(found.computed->payments.stamps, found.computed->payments.amounts);
                cache[key] = py::make_tuple(flow, found.computed->fits);
            }
        }
        // Swapped in whole: releasing the old schedule may run Python, and so
        // another thread serving this builder, which must not find it half set.
        BuilderState::Last fresh{py::reinterpret_borrow<py::object>(id),
                                 terms,
                                 zero,
                                 prepayment,
                                 repayments,
                                 changes,
                                 found.stored,
                                 found.computed};
        std::swap(last, fresh);
        return found;
    }

    const Dated* per_bond(py::object& kept, const char* attribute_name, py::handle id, const char* column) {
        py::object frame = nb::find_item(attribute(kept, attribute_name), id);
        return frame ? &state_.dated_of(frame, column, attribute_name) : nullptr;
    }

    std::shared_ptr<Computed> compute(py::handle id, bool zero, const bonds::BondTerms& terms,
                                      const Dated* repayments, const Dated* changes) {
        const bonds::Schedule s = schedule_of(zero, terms, repayments, changes);
        if (refused(s))
            refuse_schedule(s, terms,
                            "CashFlowBuilder.get_cash_flow_at: the bond information of " +
                                std::string(py::repr(id)) + " on " +
                                std::string(py::str(date_.attr("strftime")("%Y-%m-%d"))));
        auto computed = std::make_shared<Computed>();
        computed->fits = s.status == bonds::Schedule::Status::fits;
        if (computed->fits) computed->payments = Dated(s.stamps, s.amounts);
        return computed;
    }

    const py::object& self_;
    BuilderState& state_;
    const py::object& date_;
    std::int64_t now_;
    const DayRecords& records_;
    ServedDay& out_;
    py::object initial_, expected_, prepayments_, adjustments_, cache_;
};

// The records of a date as the native pass reads them.
void read_records(Way way, const BuilderState& state, const py::object& frame, std::int64_t stamp,
                  DayRecords& records) {
    if (way == Way::records)
        records.read(*state.records, static_cast<std::size_t>(state.records->code_of(stamp, frame)));
    else
        records.read(frame);
}

// A date's cash flows served natively into `day` (none for a date without
// bonds); false where the module's functions must serve them.
bool serve_day(const py::object& self, BuilderState& state, const py::object& date, DayRecords& records,
               ServedDay& day) {
    day.clear();
    py::object frame = nb::find_item(self.attr("bond_information_dict"), date);
    if (!frame) return true;
    const std::int64_t stamp = date.attr("value").cast<std::int64_t>();
    const Way way = way_of(self, frame, stamp, state);
    if (way == Way::functions) return false;
    read_records(way, state, frame, stamp, records);
    DayServer(self, state, date, records, day).serve_all();
    return true;
}

py::dict get_cash_flow_at(py::object self, py::object date) {
    const nb::Door door("get_cash_flow_at");
    date = door.reads() ? nb::read_day(date, "date") : nb::timestamp(date);
    {
        DayRecords records;
        ServedDay day;
        if (serve_day(self, state_of(self), date, records, day)) {
            py::dict out;
            for (const ServedDay::Row& row : day.rows) {
                py::object flow = py::none();
                if (row.has_flow)
                    flow = nb::float_indexed_series(std::span(day.tenors).subspan(row.start, row.count),
                                                    std::span(day.amounts).subspan(row.start, row.count));
                out[row.id] = py::make_tuple(flow, row.regular);
            }
            return out;
        }
    }

    py::dict out;
    py::object frame = nb::find_item(self.attr("bond_information_dict"), date);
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

// The maps of one builder for the daily loop.
class BuilderCashFlows final : public NativeCashFlows {
  public:
    explicit BuilderCashFlows(py::object self) : self_(std::move(self)), state_(state_of(self_)) {}

    bool serve(const py::object& date, ServedDay& day) override {
        return serve_day(self_, state_, date, records_, day);
    }

  private:
    py::object self_;
    BuilderState& state_;
    DayRecords records_;
};

}  // namespace

std::unique_ptr<NativeCashFlows> native_cash_flows(const py::object& builder) {
    if (!originals || !py::type::of(builder).is(originals->builder_class) ||
        !class_defines(builder, "get_cash_flow_at", originals->get_cash_flow_at))
        return nullptr;
    return std::make_unique<BuilderCashFlows>(builder);
}

py::object make_cash_flow_builder(py::module_& m) {
    originals = new Originals();
    states = new std::unordered_map<PyObject*, BuilderState>();
    py::object staticmethod = nb::builtin("staticmethod");
    py::cpp_function get_cash_flow_at_impl =
        nb::function("_get_cash_flow_at", &_get_cash_flow_at, "", py::arg("self"), py::arg("order_book_id"),
                     py::arg("date"), py::arg("bond_info"));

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
    py::object cls = nb::builtin("type")("CashFlowBuilder", py::tuple(), ns);
    originals->builder_class = cls;
    originals->build_bond_information = cls.attr("_build_bond_information");
    originals->get_cash_flow_at_impl = cls.attr("_get_cash_flow_at");
    originals->get_cash_flow_at = cls.attr("get_cash_flow_at");
    return cls;
}

void remember_cash_flow_functions(const py::module_& m) {
    originals->calc_cash_flow = m.attr("calc_cash_flow");
    originals->cash_flow_tenor_adjustment = m.attr("cash_flow_tenor_adjustment");
    originals->get_coupon_rates = m.attr("get_coupon_rates");
    originals->find_future_exec_date = m.attr("find_future_exec_date");
    originals->get_chinabond_short_maturity_date = m.attr("get_chinabond_short_maturity_date");
}

}  // namespace norvane::bond_factor
