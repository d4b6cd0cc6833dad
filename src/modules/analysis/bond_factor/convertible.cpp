// Convertible bonds: each bond's return over one trading day split into the
// change of its conversion value and the change of its premium over that
// value. Bonds listing on the day are measured from par, the others from
// their close of the day before.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/stamps.hpp"
#include "convertible_doc.hpp"
#include "core/bonds/convertible.hpp"
#include "core/time/days.hpp"

namespace nb = norvane::bridge;
namespace bd = norvane::core::bonds;
namespace py = pybind11;
namespace doc = convertible_doc;
using namespace pybind11::literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kEntry = "calc_convertible_attribution_terms";
constexpr const char* kIds = "previous_convertible_list";

// An object Index of labels; a dtype object rather than its name spares pandas a
// registry search on every call.
py::object object_index(py::handle labels, py::handle name) {
    return nb::pd().attr("Index")(labels, "dtype"_a = nb::np().attr("dtype")("O"), "name"_a = name);
}

// The bonds the client knows, in its order, with the three fields read.
struct Bonds {
    py::list ids, stock_codes;
    std::vector<double> par;
    std::vector<std::int64_t> listed;  // ns stamps
    py::dict position;                 // id -> row

    std::size_t size() const { return par.size(); }
};

Bonds bonds_of(const py::object& records) {
    Bonds b;
    py::list listed;
    for (py::handle record : records) {
        py::dict fields = record.attr("__dict__");
        py::object id = nb::find_item(fields, py::str("order_book_id"));
        if (!id) continue;
        b.position[id] = py::int_(b.size());
        b.ids.append(id);
        const auto or_none = [](py::object value) { return value ? value : py::none(); };
        b.stock_codes.append(or_none(nb::find_item(fields, py::str("stock_code"))));
        py::object par = nb::find_item(fields, py::str("par_value"));
        b.par.push_back(par ? py::cast<double>(py::float_(par)) : kNaN);
        listed.append(or_none(nb::find_item(fields, py::str("listed_date"))));
    }
    b.listed = nb::stamps_of(listed, nb::NaT::no_stamp, "listed_date");
    return b;
}

// The rows of T-1 and T of a dates x ids close frame, read by column label; a
// frame that is None, or lacks a row or a column, reads as missing closes.
class CloseRows {
  public:
    CloseRows(const py::object& frame, std::int64_t previous, std::int64_t current) {
        if (frame.is_none()) {
            columns_ = object_index(py::list(), py::str("order_book_id"));
            return;
        }
        columns_ = frame.attr("columns");
        const auto rows = nb::stamps_of(frame.attr("index"), nb::NaT::no_stamp, "close dates");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == previous && !prev_row_) prev_row_ = i;
            if (rows[i] == current && !row_) row_ = i;
        }
        values_ = nb::as_doubles(frame);
        n_cols_ = static_cast<std::size_t>(py::len(columns_));
        py::ssize_t j = 0;
        for (py::handle label : columns_) {
            if (!col_.contains(label)) col_[label] = py::int_(j);
            ++j;
        }
        if (prev_row_) prev_label_ = frame.attr("index")[py::int_(*prev_row_)];
    }

    double previous(py::handle id) const { return at(prev_row_, id); }
    double current(py::handle id) const { return at(row_, id); }
    const py::object& columns() const { return columns_; }
    const py::object& previous_label() const { return prev_label_; }
    double previous_at(std::size_t j) const { return prev_row_ ? cell(*prev_row_, j) : kNaN; }

  private:
    double cell(std::size_t r, std::size_t j) const { return values_.data()[r * n_cols_ + j]; }
    double at(const std::optional<std::size_t>& r, py::handle id) const {
        if (!r || id.is_none() || !col_.contains(id)) return kNaN;
        return cell(*r, py::cast<std::size_t>(col_[id]));
    }

    py::object columns_;
    py::object prev_label_ = py::none();
    nb::DoubleArray values_;
    std::size_t n_cols_ = 0;
    py::dict col_;
    std::optional<std::size_t> prev_row_, row_;
};

// Conversion ratios (par / price in force) on T-1 and T, by bond row.
std::pair<std::vector<double>, std::vector<double>> ratios(const py::object& history, const Bonds& bonds,
                                                           std::int64_t previous, std::int64_t current) {
    std::vector<double> before(bonds.size(), kNaN), now(bonds.size(), kNaN);
    if (history.is_none()) return {before, now};
    std::vector<std::int64_t> code;
    for (py::handle id : history.attr("index").attr("get_level_values")(0)) {
        code.push_back(bonds.position.contains(id) ? py::cast<std::int64_t>(bonds.position[id]) : -1);
    }
    std::vector<std::int64_t> effective =
        nb::stamps_of(history["effective_date"], nb::NaT::no_stamp, "effective_date");
    const nb::DoubleArray price = nb::as_doubles(history["conversion_price"]);
    const bd::ConversionHistory h{code, effective, nb::view(price)};
    const auto p_before = bd::price_in_force(h, previous, bonds.size());
    const auto p_now = bd::price_in_force(h, current, bonds.size());
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        before[i] = bonds.par[i] / p_before[i];
        now[i] = bonds.par[i] / p_now[i];
    }
    return {before, now};
}

py::object terms_frame(const std::vector<double>& cells, const py::list& ids) {
    py::object index = object_index(ids, py::str("order_book_id"));
    py::list columns = nb::text_list({"holding_return", "premium_return", "underlying_return"});
    return nb::frame(cells, index, object_index(columns, py::none()));
}

// The T-1 row of the bond closes with every bond listing on T at par; a bond
// without a column gains one at the end.
py::object previous_closes(const CloseRows& closes, const Bonds& bonds,
                           const std::vector<std::size_t>& listing, py::handle previous) {
    py::list labels;
    std::vector<double> values;
    py::dict slot;
    std::size_t j = 0;
    for (py::handle label : closes.columns()) {
        if (!slot.contains(label)) slot[label] = py::int_(values.size());
        labels.append(label);
        values.push_back(closes.previous_at(j++));
    }
    for (std::size_t i : listing) {
        py::object id = bonds.ids[i];
        if (!slot.contains(id)) {
            slot[id] = py::int_(values.size());
            labels.append(id);
            values.push_back(kNaN);
        }
        values[py::cast<std::size_t>(slot[id])] = bonds.par[i];
    }
    // The client's columns are ours to hand on when nothing was appended.
    py::object index = py::len(labels) == py::len(closes.columns())
                           ? closes.columns()
                           : object_index(labels, closes.columns().attr("name"));
    py::object name = closes.previous_label().is_none() ? py::reinterpret_borrow<py::object>(previous)
                                                        : closes.previous_label();
    return nb::series(values, index, name);
}

// The ids asked for that the client has no instrument record of: they are left out.
void report_unknown(const py::object& asked, const Bonds& bonds, std::int64_t current) {
    nb::DataGap gap;
    gap.what = "convertible instrument records";
    gap.consequence = "they are left out of the result";
    gap.entry = kEntry;
    gap.argument = kIds;
    py::list unknown;
    for (py::handle id : asked)
        if (!bonds.position.contains(id) && !unknown.contains(id)) unknown.append(id);
    gap.set_ids(unknown);
    for (std::size_t i = 0; i < unknown.size(); ++i)
        gap.cells.emplace_back(i, norvane::core::time::day_of_nanos(current));
    nb::report(std::move(gap));
}

// The bonds whose closes the terms need and the client does not give: without
// a close on T the holding return is 0.0 (the close before carried forward),
// without the close before (which a bond listing on T does not need) every
// term is missing. Days without trading are no such cells.
void report_unpriced(const CloseRows& closes, const Bonds& bonds, std::int64_t previous,
                     std::int64_t current) {
    nb::DataGap gap;
    gap.what = "close prices";
    gap.consequence =
        "their holding returns are 0.0 there (missing without the close before), "
        "their premium and underlying returns missing";
    gap.entry = kEntry;
    gap.argument = kIds;
    gap.set_ids(bonds.ids);
    const std::int64_t before = norvane::core::time::day_of_nanos(previous);
    const std::int64_t day = norvane::core::time::day_of_nanos(current);
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const py::handle id = bonds.ids[i];
        const bool has_before = !std::isnan(closes.previous(id)), has_now = !std::isnan(closes.current(id));
        if (has_before) gap.seen(i, before);
        if (has_now) gap.seen(i, day);
        // Held before it lists: its data start on its listing day.
        if (!has_before && !has_now && bonds.listed[i] != nb::kNoStamp && bonds.listed[i] > current)
            gap.first[i] = gap.last[i] = norvane::core::time::day_of_nanos(bonds.listed[i]);
        if (!has_before && bonds.listed[i] != current) gap.cells.emplace_back(i, before);
        if (!has_now) gap.cells.emplace_back(i, day);
    }
    // Neither day has a close of any bond: the client has no data for them.
    if (gap.with_data == 0) gap.cause = "no_data_dates";
    if (!gap.empty()) gap.on_trading_days("get_trading_dates");
    nb::report(std::move(gap));
}

py::tuple calc_convertible_attribution_terms(py::object previous_convertible_list, py::object date) {
    const nb::Door door(kEntry);
    if (door.reads()) {
        nb::require_ids(previous_convertible_list, kIds);
        date = nb::read_day(date, "date");
    }
    const std::int64_t current = nb::timestamp(date).attr("value").cast<std::int64_t>();
    const nb::DataScope scope(kEntry, {{nb::DataRole::holdings, kIds}, {nb::DataRole::period, "date"}});
    py::object previous_trading_date = nb::ask("get_previous_trading_date", date);
    const std::int64_t previous =
        nb::stamp_of(previous_trading_date, nb::NaT::refused, "previous_trading_date");

    const Bonds bonds = bonds_of(nb::ask("convertible.instruments", previous_convertible_list));
    report_unknown(previous_convertible_list, bonds, current);
    const CloseRows closes(
        nb::client_fn("get_price")(previous_convertible_list, previous_trading_date, date,
                                   "adjust_type"_a = "none", "fields"_a = "close", "expect_df"_a = false),
        previous, current);
    report_unpriced(closes, bonds, previous, current);
    if (bonds.size() == 0) {
        return py::make_tuple(terms_frame({}, py::list()),
                              previous_closes(closes, bonds, {}, previous_trading_date));
    }

    py::object stock_code = nb::pd().attr("Series")(
        bonds.stock_codes, "index"_a = object_index(bonds.ids, py::str("order_book_id")),
        "name"_a = "stock_code", "dtype"_a = nb::np().attr("dtype")("O"));
    const CloseRows stocks(nb::client_fn("get_price")(stock_code, previous_trading_date, date,
                                                      "adjust_type"_a = "none", "fields"_a = "close"),
                           previous, current);
    const auto [ratio_prev, ratio] = ratios(
        nb::ask("convertible.get_conversion_price", previous_convertible_list), bonds, previous, current);

    std::vector<std::size_t> seasoned, listing;
    for (std::size_t i = 0; i < bonds.size(); ++i)
        (bonds.listed[i] == current ? listing : seasoned).push_back(i);

    std::vector<double> cells;
    py::list ids;
    for (const auto* group : {&seasoned, &listing}) {
        for (std::size_t i : *group) {
            py::handle id = bonds.ids[i], stock = bonds.stock_codes[i];
            const bd::ConvertibleDay day{closes.previous(id),   closes.current(id), stocks.previous(stock),
                                         stocks.current(stock), ratio_prev[i],      ratio[i],
                                         bonds.par[i]};
            const auto t = group == &seasoned ? bd::seasoned_terms(day) : bd::listing_day_terms(day);
            cells.insert(cells.end(), {t.holding, t.premium, t.underlying});
            ids.append(id);
        }
    }
    return py::make_tuple(terms_frame(cells, ids),
                          previous_closes(closes, bonds, listing, previous_trading_date));
}

}  // namespace

PYBIND11_MODULE(convertible, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    nb::def(m, "calc_convertible_attribution_terms", &calc_convertible_attribution_terms,
            doc::calc_convertible_attribution_terms, py::arg("previous_convertible_list"), py::arg("date"));
}
