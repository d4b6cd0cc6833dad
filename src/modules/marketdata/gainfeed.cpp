// Daily returns by kind of asset, as dates x ids frames: exchange-traded
// assets from prices (equities corrected for splits and cash dividends), bonds
// from their ChinaBond short valuations, public funds from daily profits or net
// values, and cash at a constant rate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/bonds/convertible.hpp"
#include "core/bonds/valuations.hpp"
#include "core/holdings/coverage.hpp"
#include "core/returns.hpp"
#include "core/time/days.hpp"
#include "core/time/roll.hpp"
#include "gainfeed_doc.hpp"

namespace nb = norvane::bridge;
namespace gf = norvane::core::bonds;
namespace rt = norvane::core::returns;
namespace hd = norvane::core::holdings;
using Panel = norvane::core::Panel<const double>;
namespace py = pybind11;
namespace doc = gainfeed_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kReturnLabel = "日收益率";
constexpr const char* kFundLabel = "公募基金";
constexpr const char* kDailyProfitLabel = "公募基金日收益率";
constexpr const char* kNetValueLabel = "公募基金净值";
constexpr double kProfitScale = 0.0001;  // profit per 10,000 units -> return per unit
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kZeroReturns = "their returns are 0.0 there";
constexpr const char* kValuations = "ChinaBond valuations";
constexpr const char* kFundEntry = "get_public_fund_daily_returns";

constexpr const char* get_bond_daily_returns_doc = " 获取债券收益率数据. ";
constexpr const char* get_cash_daily_returns_doc = "日收益率";

constexpr const char* kModule = "norvane.marketdata.gainfeed";

bool same_set(const py::object& labels, const py::object& wanted) {
    return py::len(py::set(labels).attr("symmetric_difference")(py::set(wanted))) == 0;
}

// The row-major cells from row `row` on.
std::span<const double> from_row(const std::vector<double>& cells, std::size_t row, std::size_t cols) {
    return std::span<const double>(cells).subspan(std::min(cells.size(), row * cols));
}

// A client call whose ValueError means "no records".
py::object none_on_value_error(const char* fn, py::handle ids, py::handle start, py::handle end) {
    try {
        return nb::client_fn(fn)(ids, start, end);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return py::none();
    }
}

bool no_rows(py::handle frame) {
    return frame.is_none() || nb::truthy(frame.attr("empty"));
}

// ---- exchange-traded assets -------------------------------------------------

py::object _not_found_behave(py::object dates, py::object order_book_ids) {
    // An id the client does not know is the likelier mistake than a gap in its data.
    const std::string unknown = nb::unknown_ids_note(order_book_ids);
    py::object type = nb::module_attr("norvane.exceptions", "MissingData");
    py::object error = type(kReturnLabel, order_book_ids, dates);
    if (!unknown.empty()) error.attr("add_note")(unknown);
    nb::raise_object(error);
}

// A convertible's return of its listing day, measured from par: the day (a day
// number), the price frame's column and id, and the return.
struct ParCell {
    std::int64_t day;
    std::size_t col;
    py::object id;
    double value;
};
using ParCells = std::vector<ParCell>;

// Returns before or on an id's first price lack the price they are measured
// from, that of the calendar's day before: the warning names that day.
void name_previous_days(nb::DataGap& gap, const char* calendar) {
    std::int64_t first = gap.cells.front().second, last = first;
    for (const auto& cell : gap.cells) {
        first = std::min(first, cell.second);
        last = std::max(last, cell.second);
    }
    constexpr std::int64_t kLongestBreak = 30;  // days: longer than any break of the exchanges
    const std::vector<std::int64_t> days = nb::calendar_days(calendar, first - kLongestBreak, last);
    for (const auto& cell : gap.cells) {
        const auto at = std::lower_bound(days.begin(), days.end(), cell.second);
        if (at != days.begin()) gap.named[cell] = *(at - 1);
    }
}

// A price of 0 or below is none (a return measured from it is infinite): such
// cells of `price` (its values `p`) are made missing, the price before standing
// in, and their places returned for report_unpriced to tell.
std::vector<std::size_t> drop_nonpositive_prices(py::object& price, nb::DoubleArray& p) {
    std::vector<std::size_t> bad = rt::nonpositive_prices(nb::view(p));
    if (bad.empty()) return bad;
    price = nb::nonpositive_as_missing(price);
    p = nb::as_doubles(price);
    return bad;
}

// The cells of `returns` (requested dates x ids) that the prices `price`
// (dates x ids, their cells `prices`) do not span, a price before and one on
// or after, nor `from_par` measures: those read 0.0 for want of data. Days
// without trading are no such cells. The places `dropped` of `prices` held a
// price of 0 or below: their own days are told too.
void report_unpriced(const py::object& returns, const py::object& price, const Panel& prices,
                     const char* what, const char* entry, const ParCells& from_par = {},
                     const std::vector<std::size_t>& dropped = {}) {
    constexpr const char* calendar = "get_trading_dates";
    const std::vector<std::int64_t> price_days = nb::day_numbers(price.attr("index"), "prices");
    const std::vector<std::int64_t> days = nb::day_numbers(returns.attr("index"), "dates");
    std::vector<char> spanned = hd::priced_span(price_days, prices, days);
    const auto n_price_cols = prices.cols;
    for (const ParCell& cell : from_par) {
        const auto at = std::find(days.begin(), days.end(), cell.day);
        if (at != days.end())
            spanned[static_cast<std::size_t>(at - days.begin()) * n_price_cols + cell.col] = 1;
    }
    const std::vector<std::int64_t> cols =
        nb::int64s(price.attr("columns").attr("get_indexer")(returns.attr("columns")));
    const std::size_t rows = spanned.size() / std::max<std::size_t>(n_price_cols, 1);
    std::vector<char> has(rows * cols.size(), 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols.size(); ++c)
            if (cols[c] >= 0)
                has[r * cols.size() + c] = spanned[r * n_price_cols + static_cast<std::size_t>(cols[c])];
    nb::DataGap gap = nb::DataGap::of_panel(what, kZeroReturns, entry, "order_book_ids",
                                            returns.attr("index"), returns.attr("columns"), has);
    // What the client has of each id are its prices: a lone price spans no return.
    for (std::size_t c = 0; c < cols.size(); ++c) {
        gap.first[c] = gap.last[c] = nb::kNoDay;
        for (std::size_t r = 0; cols[c] >= 0 && r < price_days.size(); ++r) {
            if (std::isnan(prices(r, static_cast<std::size_t>(cols[c])))) continue;
            if (gap.first[c] == nb::kNoDay) gap.first[c] = price_days[r];
            gap.last[c] = price_days[r];
        }
    }
    gap.suffixed = entry != std::string_view(kFundEntry);
    gap.on_trading_days(calendar);
    // Returns up to an id's first price (an IPO allotment held from the close
    // before listing) lack the price of the day before, a kind of its own.
    nb::DataGap before = gap;
    before.cells.clear();
    before.consequence = "their returns of the trading day after are 0.0";
    before.latest = nb::kNoDay;  // the ids' data are counted once, in `gap`
    before.with_data = 0;
    std::erase_if(gap.cells, [&](const std::pair<std::size_t, std::int64_t>& cell) {
        const bool early = gap.first[cell.first] != nb::kNoDay && cell.second <= gap.first[cell.first];
        if (early) before.cells.push_back(cell);
        return early;
    });
    if (!before.empty()) name_previous_days(before, calendar);
    nb::DataGap nonpositive = before;
    nonpositive.cells.clear();
    nonpositive.named.clear();
    nonpositive.consequence = kZeroReturns;
    nonpositive.cause = "nonpositive_price";
    for (std::size_t place : dropped) {
        const std::int64_t day = price_days[place / std::max<std::size_t>(n_price_cols, 1)];
        if (std::find(days.begin(), days.end(), day) == days.end()) continue;
        for (std::size_t c = 0; c < cols.size(); ++c)
            if (cols[c] == static_cast<std::int64_t>(place % n_price_cols))
                nonpositive.cells.emplace_back(c, day);
    }
    std::vector<nb::DataGap> gaps;
    gaps.push_back(std::move(gap));
    gaps.push_back(std::move(before));
    gaps.push_back(std::move(nonpositive));
    nb::report(std::move(gaps));
}

// Convertibles subscribed at par and held from the close before they list:
// one whose first close, later than the window's first day `start` (a stamp),
// is on its listing day earns there its close measured from par, as the
// convertible attribution measures it. Only ids first priced inside the window
// are looked up.
ParCells listings_from_par(const py::object& price, const Panel& pp, std::int64_t start) {
    const std::vector<std::int64_t> first = rt::first_price_rows(pp);
    const std::vector<std::int64_t> stamps = nb::stamps_of(price.attr("index"), nb::NaT::no_stamp, "prices");
    py::object columns = price.attr("columns");
    py::list listing;
    for (std::size_t c = 0; c < first.size(); ++c)
        if (first[c] >= 0 && stamps[static_cast<std::size_t>(first[c])] > start)
            listing.append(columns[py::int_(c)]);
    if (listing.empty()) return {};
    py::object records = nb::client_fn("convertible.instruments")(listing);
    if (records.is_none()) return {};
    ParCells out;
    for (py::handle record : records) {
        py::dict fields = record.attr("__dict__");
        py::object id = nb::find_item(fields, py::str("order_book_id"));
        py::object par = nb::find_item(fields, py::str("par_value"));
        py::object listed = nb::find_item(fields, py::str("listed_date"));
        if (!id || !par || !listed || !nb::truthy(listing.attr("__contains__")(id))) continue;
        const auto c = py::cast<std::size_t>(columns.attr("get_loc")(id));
        const auto r = static_cast<std::size_t>(first[c]);
        if (nb::stamp_of(listed, nb::NaT::no_stamp, "listed_date") != stamps[r]) continue;
        const double value = gf::listing_day_return(pp(r, c), py::cast<double>(py::float_(par)));
        if (std::isfinite(value)) out.push_back({norvane::core::time::day_of_nanos(stamps[r]), c, id, value});
    }
    return out;
}

// Each cell's return in `returns` (dates x ids, the module's own frame), where
// it has the cell's day and id.
void set_returns(const py::object& returns, const ParCells& cells) {
    if (cells.empty()) return;
    const std::vector<std::int64_t> days = nb::day_numbers(returns.attr("index"), "dates");
    py::object setter = returns.attr("iat").attr("__setitem__");
    for (const ParCell& cell : cells) {
        const auto row = std::find(days.begin(), days.end(), cell.day);
        if (row == days.end()) continue;
        for (std::int64_t col :
             nb::int64s(returns.attr("columns").attr("get_indexer_for")(py::make_tuple(cell.id))))
            if (col >= 0) setter(py::make_tuple(row - days.begin(), col), cell.value);
    }
}

// Ids that `found` does not hold are left out of the result: the fund list's
// (an id it does not hold once) or the values' (an id without any).
void report_left_out(const py::object& order_book_ids, const py::object& found, const py::object& dates,
                     const char* what, const char* cause) {
    py::list ids(order_book_ids);
    const std::vector<std::int64_t> at = nb::int64s(found.attr("get_indexer_for")(ids));
    std::vector<char> has(py::len(dates) * ids.size(), 0);
    for (std::size_t r = 0; r < py::len(dates); ++r)
        for (std::size_t c = 0; c < ids.size(); ++c) has[r * ids.size() + c] = at[c] >= 0;
    nb::DataGap gap = nb::DataGap::of_panel(what, "they are left out of the result", kFundEntry,
                                            "order_book_ids", dates, ids, has);
    gap.cause = cause;
    nb::report(std::move(gap));
}

py::object _get_daily_returns(py::object order_book_ids, py::object dates, py::object field,
                              py::object adjust_dividend) {
    py::object pd = nb::pd();
    nb::require_ids(order_book_ids, "order_book_ids");
    const py::object requested = nb::requested_ascending_dates(dates, "dates");
    if (py::len(requested) == 0) {
        return nb::with_dates_by_ids_names(
            pd.attr("DataFrame")("index"_a = requested, "columns"_a = order_book_ids, "dtype"_a = "float64"));
    }
    py::object frame, previous;
    bool refused = false;
    try {
        previous = nb::ask("get_previous_trading_date", requested[py::int_(0)]);
        frame =
            nb::client_fn("get_price")(order_book_ids, previous, requested[py::int_(-1)], "fields"_a = field,
                                       "expect_df"_a = true, "adjust_type"_a = "none");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        refused = true;
    }
    if (refused || frame.is_none())
        return nb::module_attr(kModule, "_not_found_behave")(dates, order_book_ids);

    py::object price = frame[field].attr("unstack")(0);
    nb::DoubleArray p = nb::as_doubles(price);
    const std::vector<std::size_t> dropped = drop_nonpositive_prices(price, p);
    const Panel pp = nb::panel(p);
    py::object daily_return;
    ParCells from_par;
    if (nb::truthy(adjust_dividend)) {
        daily_return = nb::module_attr(kModule, "_adjust_daily_return")(price);
        from_par =
            listings_from_par(price, pp, nb::stamp_of(previous, nb::NaT::no_stamp, "previous trading date"));
    } else {
        daily_return =
            nb::frame(from_row(rt::total_returns(pp, {}, {}), 1, pp.cols),
                      price.attr("index")[py::slice(1, std::nullopt, std::nullopt)], price.attr("columns"));
    }
    // Reindexed only where the labels differ: otherwise the computed order stays.
    if (!same_set(daily_return.attr("index"), requested))
        daily_return = daily_return.attr("reindex")(requested);
    if (!same_set(daily_return.attr("columns"), order_book_ids))
        daily_return = daily_return.attr("reindex")("columns"_a = order_book_ids);
    set_returns(daily_return, from_par);
    const bool settled = nb::equals(field, py::str("settlement"));
    report_unpriced(daily_return, price, pp, settled ? "settlement prices" : "close prices",
                    settled                       ? "get_future_daily_returns"
                    : nb::truthy(adjust_dividend) ? "get_equity_daily_returns"
                                                  : "get_option_daily_returns",
                    from_par, dropped);
    daily_return.attr("fillna")(0.0, "inplace"_a = true);
    return nb::with_dates_by_ids_names(daily_return);
}

// One value per id and ex-date, as an ex-dates x ids frame.
py::object per_ex_date(const py::object& records, const char* name, const py::object& value,
                       const char* combine) {
    py::dict columns;
    columns["date"] = records["ex_dividend_date"];
    columns["order_book_id"] = records["order_book_id"];
    columns[name] = value;
    py::list keys;
    keys.append("order_book_id");
    keys.append("date");
    py::object grouped = nb::pd().attr("DataFrame")(columns).attr("groupby")(keys)[py::str(name)];
    return grouped.attr(combine)().attr("unstack")("order_book_id");
}

py::object _adjust_daily_return(py::object price) {
    py::object index = price.attr("index"), columns = price.attr("columns");
    const nb::DoubleArray p = nb::as_doubles(price);
    const Panel pp = nb::panel(p);
    py::object later = index[py::slice(1, std::nullopt, std::nullopt)];
    // A frame of the previous trading day alone has no ex-date to look up.
    if (pp.rows < 2) return nb::frame(from_row(rt::total_returns(pp, {}, {}), 1, pp.cols), later, columns);

    py::object start = index[py::int_(1)], end = index[py::int_(-1)];
    std::optional<nb::DoubleArray> f, c;
    py::object splits = none_on_value_error("get_split", columns, start, end);
    if (!no_rows(splits)) {
        splits = splits.attr("reset_index")();
        py::object ratio = splits["split_coefficient_to"] / splits["split_coefficient_from"];
        // Several splits on one ex-date compound.
        py::object factor = per_ex_date(splits, "factor", ratio, "prod");
        f = nb::as_doubles(factor.attr("reindex")("index"_a = index, "columns"_a = columns));
    }
    py::object dividends = none_on_value_error("get_dividend", columns, start, end);
    if (!no_rows(dividends)) {
        dividends = dividends.attr("reset_index")();
        py::object per_share = dividends["dividend_cash_before_tax"] / dividends["round_lot"];
        py::object cash = per_ex_date(dividends, "cash", per_share, "sum").attr("fillna")(0.0);
        c = nb::as_doubles(
            cash.attr("reindex")("index"_a = index, "columns"_a = columns, "fill_value"_a = 0.0));
    }
    const Panel fp = f ? nb::panel(*f) : Panel{};
    const Panel cp = c ? nb::panel(*c) : Panel{};
    return nb::frame(from_row(rt::total_returns(pp, fp, cp), 1, pp.cols), later, columns);
}

py::object get_equity_daily_returns(py::object order_book_ids, py::object dates) {
    nb::read_days(dates, "dates", nb::Days::period);
    return nb::module_attr(kModule, "_get_daily_returns")(order_book_ids, dates, "close", true);
}

py::object get_option_daily_returns(py::object order_book_ids, py::object dates) {
    nb::read_days(dates, "dates", nb::Days::period);
    return nb::module_attr(kModule, "_get_daily_returns")(order_book_ids, dates, "close");
}

py::object get_future_daily_returns(py::object order_book_ids, py::object dates) {
    nb::read_days(dates, "dates", nb::Days::period);
    return nb::module_attr(kModule, "_get_daily_returns")(order_book_ids, dates, "settlement");
}

// ---- bonds ------------------------------------------------------------------

// The valuation rows as columns in the client's order.
struct Valuations {
    std::vector<std::int64_t> bond, stamp;
    nb::DoubleArray dirty_price_eod, accrued_interest_intraday, accrued_interest_eod, residual_principal;
    py::object bonds;  // the ids behind the bond codes

    gf::ValuationRows rows() const {
        return {bond,
                stamp,
                nb::view(dirty_price_eod),
                nb::view(accrued_interest_intraday),
                nb::view(accrued_interest_eod),
                nb::view(residual_principal),
                {}};  // no clean returns
    }
    std::int64_t n_bonds() const { return static_cast<std::int64_t>(py::len(bonds)); }
};

Valuations valuation_columns(const py::object& frame) {
    py::object index = frame.attr("index");
    Valuations v;
    v.bonds = nb::level_labels(index, 0);
    v.bond = nb::level_codes(index, 0);
    v.stamp = nb::stamps_of(index.attr("get_level_values")(1), nb::NaT::refused, "valuation dates");
    v.dirty_price_eod = nb::as_doubles(frame["dirty_price_eod"]);
    v.accrued_interest_intraday = nb::as_doubles(frame["accrued_interest_intraday"]);
    v.accrued_interest_eod = nb::as_doubles(frame["accrued_interest_eod"]);
    v.residual_principal = nb::as_doubles(frame["residual_principal"]);
    return v;
}

py::object get_bond_daily_returns(py::object order_book_ids, py::object dates, py::object with_payment) {
    // Payments always count; the flag is read only to refuse what is no flag.
    nb::flag(with_payment, "with_payment");
    nb::require_ids(order_book_ids, "order_book_ids");
    const py::object requested = nb::read_days(dates, "dates", nb::Days::period).attr("copy")();
    py::object pre_date = nb::ask("bond.get_previous_trading_date", requested[py::int_(0)]);
    py::list fields = nb::text_list(
        {"dirty_price_eod", "accrued_interest_intraday", "accrued_interest_eod", "residual_principal"});
    py::object frame =
        nb::ask_call("bond.get_valuation", py::make_tuple(order_book_ids, pre_date, requested[py::int_(-1)]),
                     py::dict("fields"_a = fields, "valuation_type"_a = "short"));
    if (no_rows(frame)) return nb::module_attr(kModule, "_not_found_behave")(dates, order_book_ids);

    const Valuations v = valuation_columns(frame);
    gf::ValuationRows rows = v.rows();
    py::object pd = nb::pd();
    py::object index = requested.attr("rename")("date");
    // The rows that enter the per-bond pass; dropping a row is dropping it here.
    std::vector<std::size_t> keep = gf::first_of_each_day(rows, v.n_bonds());
    const std::vector<std::int64_t> requested_stamps = nb::stamps_of(index, nb::NaT::refused, "dates");
    // A bond valued no more that paid out by a requested date earns its
    // payments there, measured from its last valuation.
    const std::vector<gf::PaidOut> paid = nb::paid_out(rows, keep, v.n_bonds(), v.bonds, requested_stamps);
    gf::WithPayments with_paid;
    if (!paid.empty()) {
        with_paid = gf::with_payments(rows, paid);
        for (std::size_t j = 0; j < paid.size(); ++j) keep.push_back(rows.size() + j);
        rows = with_paid.rows();
    }
    std::vector<double> returns(keep.size());
    gf::holding_returns(rows, keep, v.n_bonds(), gf::Unpriced::missing, returns);
    // A bond's move on a make-up day belongs to the next requested date: it is
    // measured over its own day and compounded into that date's return.
    const std::vector<std::int64_t> off = gf::unrequested_days(rows, keep, v.n_bonds(), requested_stamps);
    if (!off.empty()) gf::compound_carried(rows, keep, v.n_bonds(), nb::interbank_only_days(off), returns);

    py::object columns = pd.attr("Index")(order_book_ids, "name"_a = "order_book_id");
    const std::vector<std::int64_t> column_bond = nb::int64s(v.bonds.attr("get_indexer")(columns));
    // Missing where the kernel computed nothing: those cells read 0.0 for want of data.
    std::vector<double> panel =
        gf::returns_panel(rows, keep, returns, requested_stamps, column_bond, v.n_bonds(), kMissing);
    std::vector<char> has(panel.size());
    for (std::size_t k = 0; k < panel.size(); ++k) has[k] = !std::isnan(panel[k]);
    nb::DataGap gap = nb::DataGap::of_panel(kValuations, kZeroReturns, "get_bond_daily_returns",
                                            "order_book_ids", index, columns, has);
    gap.on_trading_days("bond.get_trading_dates");
    nb::report(std::move(gap));
    for (double& x : panel)
        if (std::isnan(x)) x = 0.0;
    return nb::frame(panel, index, columns);
}

// ---- cash and public funds ----------------------------------------------------

py::object get_cash_daily_returns(py::object order_book_ids, py::object dates, py::object returns) {
    returns = nb::require_numbers(returns, "returns");
    nb::refuse_text(order_book_ids, "order_book_ids");
    // Checked, but the rows are the dates as given: texts as texts, an index of
    // dates as read (in nanoseconds, without zone).
    py::object read = nb::read_days(dates, "dates", nb::Days::request);
    if (py::isinstance(dates, nb::pd().attr("DatetimeIndex"))) dates = read;
    return nb::with_dates_by_ids_names(
        nb::pd().attr("DataFrame")(returns, "index"_a = dates, "columns"_a = order_book_ids));
}

py::object _get_public_fund_daily_profit_return(py::object odf, py::object dates) {
    py::object ids = odf.attr("index");
    py::object nav = nb::client_fn("fund.get_nav")(ids, dates[py::int_(0)], dates[py::int_(-1)],
                                                   "daily_profit", "expect_df"_a = true);
    if (no_rows(nav)) nb::raise("MissingData", kDailyProfitLabel, ids, dates);

    py::object profits = nav["daily_profit"].attr("unstack")(0);
    report_left_out(ids, profits.attr("columns"), dates, "daily profits", "unknown_fund");
    const nb::DoubleArray values = nb::as_doubles(profits);
    const Panel vp = nb::panel(values);
    const std::vector<std::int64_t> requested = nb::stamps_of(dates, nb::NaT::refused, "dates");
    const std::vector<std::int64_t> held =
        nb::stamps_of(profits.attr("index"), nb::NaT::no_stamp, "nav dates");
    std::vector<double> rolled = norvane::core::time::roll_forward(requested, held, vp);
    for (double& x : rolled) x *= kProfitScale;
    // A requested date on or after which some profit was delivered has data.
    std::vector<char> has(rolled.size(), 0);
    for (std::size_t d = 0; d < held.size(); ++d) {
        const auto at = std::lower_bound(requested.begin(), requested.end(), held[d]);
        if (at == requested.end()) continue;
        const auto r = static_cast<std::size_t>(at - requested.begin());
        for (std::size_t c = 0; c < vp.cols; ++c)
            if (!std::isnan(vp(d, c))) has[r * vp.cols + c] = 1;
    }
    nb::DataGap gap = nb::DataGap::of_panel("daily profits", kZeroReturns, kFundEntry, "order_book_ids",
                                            dates, profits.attr("columns"), has);
    gap.suffixed = false;
    gap.on_trading_days("get_trading_dates");
    nb::report(std::move(gap));
    return nb::frame(rolled, dates, profits.attr("columns"));
}

py::object _get_public_fund_unit_net_value_return(py::object order_book_ids, py::object dates) {
    py::object previous = nb::ask("get_previous_trading_date", dates[py::int_(0)]);
    py::object nav = nb::client_fn("fund.get_nav")(order_book_ids, previous, dates[py::int_(-1)],
                                                   "adjusted_net_value", "expect_df"_a = true);
    if (no_rows(nav)) nb::raise("MissingData", kNetValueLabel, order_book_ids, dates);

    py::object values = nav["adjusted_net_value"].attr("unstack")(0);
    report_left_out(order_book_ids, values.attr("columns"), dates, "adjusted net values", "unknown_fund");
    nb::DoubleArray v = nb::as_doubles(values);
    const std::vector<std::size_t> dropped = drop_nonpositive_prices(values, v);
    const Panel vp = nb::panel(v);
    py::object changes =
        nb::frame(rt::total_returns(vp, {}, {}), values.attr("index"), values.attr("columns"));
    changes = changes.attr("reindex")(dates);
    report_unpriced(changes, values, vp, "adjusted net values", kFundEntry, {}, dropped);
    return changes.attr("fillna")(0.0);
}

// Why the fund list gives none of `order_book_ids` a row of its own, id by id,
// in English beside the label of the refusal.
std::string unlisted_note(const py::object& order_book_ids, const py::object& funds) {
    py::list asked(order_book_ids);
    if (asked.empty()) return "order_book_ids holds no id";
    py::object listed_ids = funds.attr("index");
    std::string note =
        "No id of order_book_ids is one fund of the client's fund list (lumeport.fund.all_instruments()):";
    for (py::handle id : py::list(nb::builtin("dict").attr("fromkeys")(asked))) {
        const std::string text = py::str(id);
        std::size_t listed = 0;
        for (std::int64_t at : nb::int64s(listed_ids.attr("get_indexer_for")(py::make_tuple(id))))
            listed += at >= 0;
        std::string why = py::cast<std::size_t>(asked.attr("count")(id)) > 1
                              ? "is named more than once in order_book_ids"
                          : listed == 0 ? "is not in the list"
                          : listed > 1  ? "is listed more than once, with listings that differ"
                                        : "is listed with every field missing";
        // A vendor's suffix (009003.OF) on an id the list holds without it.
        const std::string bare = text.substr(0, text.find('.'));
        if (listed == 0 && bare != text && nb::truthy(listed_ids.attr("__contains__")(bare)))
            why += " (the list holds " + bare + ", without the suffix)";
        note += " " + text + " " + why + ";";
    }
    note.pop_back();
    return note;
}

py::object get_public_fund_daily_returns(py::object order_book_ids, py::object dates) {
    py::object pd = nb::pd();
    nb::require_ids(order_book_ids, "order_book_ids");
    dates = nb::read_days(dates, "dates", nb::Days::period).attr("copy")();
    py::object listing = nb::client_fn("fund.all_instruments")();
    // A fund listed twice alike is one fund; listings that differ are not told apart below.
    listing = listing[listing.attr("duplicated")().attr("__invert__")()];
    py::object funds = listing.attr("set_index")("order_book_id");

    // Every row the list holds for each requested id, in request order.
    std::vector<std::int64_t> at = nb::int64s(funds.attr("index").attr("get_indexer_for")(order_book_ids));
    py::list found;
    for (std::int64_t i : at)
        if (i >= 0) found.append(i);
    py::object rows = funds.attr("take")(found).attr("dropna")("how"_a = "all");
    // An id named twice, by the request or by the list, is not told apart: none of its rows stays.
    rows = rows[rows.attr("index").attr("duplicated")("keep"_a = false).attr("__invert__")()];
    if (py::len(rows) == 0) {
        py::object refusal = nb::module_attr(kModule, "UnknownAssets")(order_book_ids, kFundLabel);
        refusal.attr("add_note")(unlisted_note(order_book_ids, funds));
        nb::raise_object(refusal);
    }
    report_left_out(order_book_ids, rows.attr("index"), dates, "public fund listing", "not_listed");

    py::list accrues;
    for (py::handle flag : rows["accrued_daily"].attr("tolist")()) accrues.append(nb::truthy(flag));
    py::object mask = nb::np().attr("array")(accrues, "dtype"_a = "bool");
    py::object daily_profit_fund = rows[mask];
    py::object net_value_fund = rows[mask.attr("__invert__")()];

    py::list parts;
    if (py::len(daily_profit_fund) > 0)
        parts.append(
            nb::module_attr(kModule, "_get_public_fund_daily_profit_return")(daily_profit_fund, dates));
    if (py::len(net_value_fund) > 0)
        parts.append(nb::module_attr(kModule, "_get_public_fund_unit_net_value_return")(
            net_value_fund.attr("index"), dates));
    py::object result = pd.attr("concat")(parts, "axis"_a = 1).attr("fillna")(0.0);
    return nb::with_dates_by_ids_names(result);
}

}  // namespace

PYBIND11_MODULE(gainfeed, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("bisect") = py::module_::import("bisect");
    m.attr("Sequence") = py::module_::import("typing").attr("Sequence");
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("lumeport") = nb::client();
    m.attr("DateConvertible") = py::module_::import("norvane.types").attr("DateConvertible");
    py::module_ exceptions = py::module_::import("norvane.exceptions");
    m.attr("MissingData") = exceptions.attr("MissingData");
    m.attr("UnknownAssets") = exceptions.attr("UnknownAssets");

    nb::def(m, "_not_found_behave", &_not_found_behave, "", py::arg("dates"), py::arg("order_book_ids"));
    nb::def(m, "_get_daily_returns", &_get_daily_returns, "", py::arg("order_book_ids"), py::arg("dates"),
            py::arg("field"), py::arg("adjust_dividend") = false);
    nb::def(m, "_adjust_daily_return", &_adjust_daily_return, "", py::arg("price"));
    nb::def(m, "get_equity_daily_returns", &get_equity_daily_returns, doc::get_equity_daily_returns,
            py::arg("order_book_ids"), py::arg("dates"));
    nb::def(m, "get_option_daily_returns", &get_option_daily_returns, doc::get_option_daily_returns,
            py::arg("order_book_ids"), py::arg("dates"));
    nb::def(m, "get_future_daily_returns", &get_future_daily_returns, doc::get_future_daily_returns,
            py::arg("order_book_ids"), py::arg("dates"));
    // The whole text of these two is fixed: nothing follows it.
    nb::def(m, "get_bond_daily_returns", &get_bond_daily_returns, get_bond_daily_returns_doc,
            py::arg("order_book_ids"), py::arg("dates"), py::arg("with_payment") = true);
    nb::def(m, "get_cash_daily_returns", &get_cash_daily_returns, get_cash_daily_returns_doc,
            py::arg("order_book_ids"), py::arg("dates"), py::arg("returns") = 0.0);
    nb::def(m, "_get_public_fund_daily_profit_return", &_get_public_fund_daily_profit_return, "",
            py::arg("odf"), py::arg("dates"));
    nb::def(m, "_get_public_fund_unit_net_value_return", &_get_public_fund_unit_net_value_return, "",
            py::arg("order_book_ids"), py::arg("dates"));
    nb::def(m, "get_public_fund_daily_returns", &get_public_fund_daily_returns,
            doc::get_public_fund_daily_returns, py::arg("order_book_ids"), py::arg("dates"));
}
