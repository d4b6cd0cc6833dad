// Campisi attribution of bond holdings: ChinaBond valuations prepared on the
// interbank calendar, each bond's daily return split into income, treasury
// curve and spread terms, weighted into a portfolio's daily terms and rating
// and bond-type buckets, then linked over the period with the spread effect
// split into allocation and selection.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/attribution/buckets.hpp"
#include "core/bonds/campisi.hpp"
#include "core/curves/linear.hpp"
#include "core/rows.hpp"

namespace nb = norvane::bridge;
namespace cm = norvane::core::bonds;
namespace at = norvane::core::attribution;
namespace py = pybind11;
using norvane::core::Panel;
using norvane::core::curves::LinearCurve;
using norvane::core::rows::first_positions;
using namespace pybind11::literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kValuationLabel = "中债估值数据";
constexpr const char* kTreasuryCurve = "中债国债收益率曲线";
constexpr const char* kNoRating = "other";
constexpr const char* kNoSector = "其他";
const char* const kTerms[] = {"income_return",      "coupon_return", "premium_discount_return",
                              "yield_curve_return", "shift_return",  "twist_return",
                              "spread_return"};
const char* const kBucketKeys[] = {
    "implied_rate_modified_duration", "implied_rate_weight", "implied_rate_spread_return",
    "sector_modified_duration",       "sector_weight",       "sector_spread_return"};

constexpr const char* kModule = "norvane.analysis.campisi.campisi";

py::object slice_from(const py::object& seq, py::ssize_t start) {
    return seq[py::slice(start, std::nullopt, std::nullopt)];
}

py::list str_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* s : items) out.append(s);
    return out;
}

std::vector<std::int64_t> day_diffs(const std::vector<std::int64_t>& days) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i + 1 < days.size(); ++i) out.push_back(days[i + 1] - days[i]);
    return out;
}

[[noreturn]] void missing_on(const char* label, const py::object& day) {
    py::list dates;
    dates.append(day);
    py::dict kwargs;
    kwargs["dates"] = dates;
    nb::raise_package_error("MissingData", py::make_tuple(label), kwargs);
}

using nb::factorize;
using nb::Factorized;

// Rows of a (bond, date) frame laid out as dates x bonds, both sorted, as
// unstacking the bond level lays them out.
struct Layout {
    Factorized dates, bonds;
    norvane::core::rows::Layout grid;
    std::size_t rows() const { return grid.dates; }
    std::size_t cols() const { return grid.bonds; }

    explicit Layout(const py::object& index)
        : dates(factorize(index.attr("get_level_values")(1), true)),
          bonds(factorize(index.attr("get_level_values")(0), true)),
          grid(dates.codes, bonds.codes, dates.size(), bonds.size()) {
        if (grid.repeated)
            nb::raise_builtin(PyExc_ValueError, "Index contains duplicate entries, cannot reshape");
    }

    std::vector<double> spread_out(const py::object& column) const {
        const nb::DoubleArray v = nb::as_doubles(column);
        return grid.spread_out(nb::view(v));
    }
};

Panel<const double> panel(const std::vector<double>& cells, std::size_t rows, std::size_t cols) {
    return Panel<const double>::row_major(cells.data(), rows, cols);
}

py::object frame_of(std::span<const double> cells, const py::object& index, const py::object& columns,
                    py::handle index_name = py::none(), py::handle columns_name = py::none()) {
    return nb::with_axis_names(nb::frame(cells, index, columns), index_name, columns_name);
}

// ---- valuation preparation ------------------------------------------------------

py::object downgrade_fillna(py::object chinafixedinfo, py::object data_list) {
    py::object pd = nb::pd();
    py::object frame = chinafixedinfo;
    py::object c_rows = frame["implied_credit_rate"].attr("__eq__")("C");
    frame.attr("loc")[py::make_tuple(c_rows, data_list)] = py::int_(0);

    const Factorized bond = factorize(frame.attr("index").attr("get_level_values")("order_book_id"), false);
    py::array_t<bool> gaps = frame[data_list].attr("isna")().attr("any")("axis"_a = 1).attr("to_numpy")();
    const std::size_t n_rows = bond.codes.size(), n_bonds = bond.size();
    std::vector<char> data_missing(n_bonds, 0);
    bool any_gap = false;
    for (std::size_t r = 0; r < n_rows; ++r)
        if (gaps.at(r) && bond.codes[r] >= 0)
            data_missing[static_cast<std::size_t>(bond.codes[r])] = any_gap = true;
    if (!any_gap) return frame;

    py::list ratings = frame["implied_credit_rate"].attr("tolist")();
    py::array_t<bool> unrated = pd.attr("isna")(frame["implied_credit_rate"]).attr("to_numpy")();
    std::vector<char> kept(n_bonds, 0);
    bool any_kept = false;
    for (std::size_t r = 0; r < n_rows; ++r) {
        const std::int64_t b = bond.codes[r];
        if (b >= 0 && data_missing[static_cast<std::size_t>(b)] && !unrated.at(r))
            kept[static_cast<std::size_t>(b)] = any_kept = true;
    }
    if (!any_kept) return frame;

    // Each kept bond's rows along the dates: ratings filled forward, then backward.
    const Factorized date = factorize(frame.attr("index").attr("get_level_values")(1), true);
    std::vector<std::vector<std::size_t>> rows_of(n_bonds);
    for (std::size_t r = 0; r < n_rows; ++r) {
        const std::int64_t b = bond.codes[r];
        if (b >= 0 && kept[static_cast<std::size_t>(b)]) rows_of[static_cast<std::size_t>(b)].push_back(r);
    }
    py::object score = nb::module_attr(kModule, "credit_sector_score");
    std::vector<char> downgraded(n_bonds, 0);
    bool any_downgrade = false;
    for (std::size_t b = 0; b < n_bonds; ++b) {
        auto& rows = rows_of[b];
        if (rows.empty()) continue;
        std::stable_sort(rows.begin(), rows.end(),
                         [&](std::size_t x, std::size_t y) { return date.codes[x] < date.codes[y]; });
        py::object last = py::none();
        std::size_t first_known = rows.size();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!unrated.at(rows[i])) {
                last = ratings[rows[i]];
                if (first_known == rows.size()) first_known = i;
            } else if (!last.is_none()) {
                ratings[rows[i]] = last;
            }
        }
        for (std::size_t i = 0; i < first_known; ++i) ratings[rows[i]] = ratings[rows[first_known]];
        double first = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double s = py::cast<double>(score(ratings[rows[i]]));
            if (i == 0) first = s;
            if (s / first < 1.0) downgraded[b] = any_downgrade = true;
        }
    }
    frame["implied_credit_rate"] = nb::np().attr("array")(ratings, "dtype"_a = "object");

    if (any_downgrade) {
        // Column by column: a row-wise .loc assignment is slow on a long frame.
        py::array_t<bool> rows(static_cast<py::ssize_t>(n_rows));
        for (std::size_t r = 0; r < n_rows; ++r)
            rows.mutable_at(r) = bond.codes[r] >= 0 && downgraded[static_cast<std::size_t>(bond.codes[r])];
        for (py::handle column : py::list(frame.attr("columns"))) {
            py::object values = frame[column];
            py::object gap = pd.attr("isna")(values).attr("__and__")(rows);
            if (nb::truthy(gap.attr("any")())) frame[column] = values.attr("mask")(gap, 0);
        }
    }
    return frame;
}

py::tuple get_yield_curve_data(py::object chinafixedinfo, py::object trading_dates) {
    py::object curve = nb::module_attr(kModule, "fixedinfo").attr("get_treasury_bond_yield")(trading_dates);
    py::object days = nb::requested_dates(trading_dates, "trading_dates");
    const std::vector<std::int64_t> day = nb::day_numbers(days, "trading_dates");

    py::object index = chinafixedinfo.attr("index");
    const Factorized bond = factorize(index.attr("get_level_values")(0), false);
    const std::vector<std::int64_t> row_day =
        nb::day_numbers(index.attr("get_level_values")(1), "chinafixedinfo");
    const nb::DoubleArray repayment = nb::as_doubles(chinafixedinfo["period_of_repayment"]);
    std::unordered_map<std::int64_t, std::vector<std::size_t>> rows_on;
    for (std::size_t r = 0; r < row_day.size(); ++r) rows_on[row_day[r]].push_back(r);

    const auto curve_row = first_positions(nb::day_numbers(curve.attr("index"), "curve"));
    const nb::DoubleArray tenors = nb::as_doubles(curve.attr("columns"));
    const nb::DoubleArray rates = nb::as_doubles(curve);
    const auto n_tenors = static_cast<std::size_t>(tenors.size());

    // Bonds in the order first met along the days.
    std::vector<std::int64_t> column_of(bond.size(), -1);
    std::vector<std::int64_t> bond_of_column;
    std::vector<std::vector<std::pair<std::size_t, double>>> per_day(day.size());
    for (std::size_t i = 0; i < day.size(); ++i) {
        auto at = rows_on.find(day[i]);
        if (at == rows_on.end()) missing_on(kValuationLabel, days[py::int_(i)]);
        auto c = curve_row.find(day[i]);
        if (c == curve_row.end()) missing_on(kTreasuryCurve, days[py::int_(i)]);
        const LinearCurve fitted({tenors.data(), n_tenors}, {rates.data() + c->second * n_tenors, n_tenors});
        for (std::size_t r : at->second) {
            const std::int64_t b = bond.codes[r];
            if (b < 0) continue;
            auto& col = column_of[static_cast<std::size_t>(b)];
            if (col < 0) {
                col = static_cast<std::int64_t>(bond_of_column.size());
                bond_of_column.push_back(b);
            }
            per_day[i].emplace_back(static_cast<std::size_t>(col), fitted(repayment.data()[r]));
        }
    }
    const std::size_t cols = bond_of_column.size();
    std::vector<double> cells(day.size() * cols, kNaN);
    for (std::size_t i = 0; i < day.size(); ++i)
        for (auto [col, rate] : per_day[i]) cells[i * cols + col] = rate;
    py::object bonds = bond.uniques.attr("take")(nb::int64_array(bond_of_column));
    py::object names = index.attr("names");
    return py::make_tuple(curve, frame_of(cells, days, bonds, py::none(), names[py::int_(0)]));
}

// A text ending with "(2)" loses it; anything else stays as it is.
void clean_ratings(py::object& frame) {
    py::list ratings = frame["implied_credit_rate"].attr("tolist")();
    bool changed = false;
    for (std::size_t i = 0; i < ratings.size(); ++i) {
        py::handle r = ratings[i];
        if (!PyUnicode_Check(r.ptr())) continue;
        const std::string text = py::cast<std::string>(r);
        if (text.size() < 3 || text.compare(text.size() - 3, 3, "(2)") != 0) continue;
        ratings[i] = py::str(text.substr(0, text.size() - 3));
        changed = true;
    }
    if (changed) frame["implied_credit_rate"] = nb::np().attr("array")(ratings, "dtype"_a = "object");
}

py::tuple chinafixedinfo_preprocessing(py::object bond_list, py::object start_date, py::object end_date) {
    py::object pd = nb::pd();
    py::object previous_start_date = nb::client_fn("bond.get_previous_trading_date")(start_date);
    py::list fields = str_list({"ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod",
                                "period_of_repayment", "implied_credit_rate"});
    py::object frame = nb::module(kModule)
                           .attr("fixedinfo")
                           .attr("get_chinabond_valuation")(bond_list, fields, previous_start_date, end_date);
    clean_ratings(frame);

    py::object trading_dates = nb::requested_dates(
        nb::client_fn("bond.get_trading_dates")(previous_start_date, end_date), "trading_dates");
    py::object index = frame.attr("index");
    py::object miss = trading_dates.attr("difference")(index.attr("get_level_values")(1));
    if (py::len(miss) > 0) {
        // Every bond re-dated onto the whole calendar before the changes are taken.
        py::object bonds = factorize(index.attr("get_level_values")(0), false).uniques;
        py::object full = pd.attr("MultiIndex")
                              .attr("from_product")(py::make_tuple(bonds, trading_dates),
                                                    "names"_a = str_list({"order_book_id", "date"}));
        frame = frame.attr("reindex")(full);
        index = frame.attr("index");
    }

    // Day-over-day changes along each bond's own rows.
    const std::vector<std::int64_t> previous =
        cm::previous_in_group(factorize(index.attr("get_level_values")(0), false).codes);
    const nb::DoubleArray ai = nb::as_doubles(frame["accrued_interest_eod"]);
    const nb::DoubleArray ytm = nb::as_doubles(frame["ytm"]);
    const nb::DoubleArray dirty = nb::as_doubles(frame["dirty_price_eod"]);
    const nb::DoubleArray md = nb::as_doubles(frame["modified_duration"]);
    const std::size_t n = previous.size();
    std::vector<double> ai_change(n, kNaN), dy(n, kNaN), prev_dirty(n, kNaN), prev_md(n, kNaN);
    for (std::size_t r = 0; r < n; ++r) {
        if (previous[r] < 0) continue;
        const auto p = static_cast<std::size_t>(previous[r]);
        ai_change[r] = ai.data()[r] - ai.data()[p];
        if (ai_change[r] < 0) ai_change[r] = ai.data()[r];  // a coupon paid: the accrual restarts
        dy[r] = ytm.data()[r] - ytm.data()[p];
        prev_dirty[r] = dirty.data()[p];
        prev_md[r] = md.data()[p];
    }
    frame["accrued_interest_change"] = nb::series(ai_change, index);
    frame["delta_ytm"] = nb::series(dy, index);
    frame["previous_dirty_price_eod"] = nb::series(prev_dirty, index);
    frame["previous_modified_duration"] = nb::series(prev_md, index);

    py::list fillna_data_list =
        str_list({"ytm", "modified_duration", "accrued_interest_change", "period_of_repayment"});
    frame = nb::module_attr(kModule, "downgrade_fillna")(frame, fillna_data_list);

    py::object calendar = nb::client_fn("bond.get_trading_dates")(previous_start_date, end_date);
    const std::vector<std::int64_t> days_of_accrued_interest =
        day_diffs(nb::day_numbers(calendar, "trading_dates"));
    py::tuple curves = nb::module_attr(kModule, "get_yield_curve_data")(frame, calendar);
    py::object interest_rate_change_df = slice_from(curves[1].attr("diff")().attr("iloc"), 1);

    frame.attr("drop")(previous_start_date, "level"_a = 1, "inplace"_a = true);
    py::object later = slice_from(calendar, 1);
    py::object new_index = pd.attr("MultiIndex")
                               .attr("from_product")(py::make_tuple(bond_list, later),
                                                     "names"_a = str_list({"order_book_ids", "date"}));
    frame = frame.attr("reindex")(new_index);

    // The new index is bonds x days: row r falls on day r % days.
    const nb::DoubleArray y = nb::as_doubles(frame["ytm"]);
    const std::size_t n_days = days_of_accrued_interest.size();
    std::vector<double> static_return(static_cast<std::size_t>(y.size()), kNaN);
    for (std::size_t r = 0; r < static_return.size(); ++r)
        static_return[r] = y.data()[r] * (static_cast<double>(days_of_accrued_interest[r % n_days]) / 365.0);
    frame["static_return"] = nb::series(static_return, frame.attr("index"));
    return py::make_tuple(frame, curves[0], interest_rate_change_df);
}

// ---- per-bond terms ---------------------------------------------------------------

py::dict calc_attribution_terms(py::object chinafixedinfo, py::object yield_curve_df,
                                py::object interest_rate_change_df) {
    const Layout lay(chinafixedinfo.attr("index"));
    const std::size_t rows = lay.rows(), cols = lay.cols();
    const std::vector<double> income = lay.spread_out(chinafixedinfo["static_return"]);
    const std::vector<double> accrued = lay.spread_out(chinafixedinfo["accrued_interest_change"]);
    const std::vector<double> dirty = lay.spread_out(chinafixedinfo["previous_dirty_price_eod"]);
    const std::vector<double> duration = lay.spread_out(chinafixedinfo["previous_modified_duration"]);
    const std::vector<double> dy = lay.spread_out(chinafixedinfo["delta_ytm"]);
    const nb::DoubleArray rate = nb::as_doubles(interest_rate_change_df.attr("reindex")(
        "index"_a = lay.dates.uniques, "columns"_a = lay.bonds.uniques));

    // The curve's mean tenor move, dropped on the curve's first two rows.
    const nb::DoubleArray curve = nb::as_doubles(yield_curve_df);
    const auto curve_rows = static_cast<std::size_t>(py::len(yield_curve_df.attr("index")));
    const auto tenors = static_cast<std::size_t>(py::len(yield_curve_df.attr("columns")));
    const std::vector<double> moves =
        cm::mean_curve_shift(Panel<const double>::row_major(curve.data(), curve_rows, tenors));
    const auto curve_at = first_positions(nb::day_numbers(yield_curve_df.attr("index"), "yield_curve_df"));
    const std::vector<std::int64_t> term_days = nb::day_numbers(lay.dates.uniques, "chinafixedinfo");
    std::vector<double> shift(rows, kNaN);
    for (std::size_t r = 0; r < rows; ++r) {
        auto c = curve_at.find(term_days[r]);
        if (c != curve_at.end() && c->second >= 2) shift[r] = moves[c->second];
    }

    const cm::CampisiTerms t =
        cm::campisi_terms({panel(income, rows, cols), panel(accrued, rows, cols), panel(dirty, rows, cols),
                           panel(duration, rows, cols), panel(dy, rows, cols),
                           Panel<const double>::row_major(rate.data(), rows, cols), shift});
    py::object dates = slice_from(lay.dates.uniques, 1);
    py::dict out;
    const std::vector<double>* parts[] = {&t.income, &t.coupon, &t.premium_discount, &t.yield_curve, &t.shift,
                                          &t.twist,  &t.spread};
    for (std::size_t k = 0; k < 7; ++k)
        out[kTerms[k]] =
            frame_of(*parts[k], dates, lay.bonds.uniques, py::str("date"), py::str("order_book_ids"));
    return out;
}

// ---- bond report --------------------------------------------------------------------

py::object get_individual_bond_report(py::object portfolio_weight, py::object chinafixedinfo,
                                      py::object implied_credit_rate_df, py::object level_1_sector) {
    py::object pd = nb::pd();
    py::object averaged = portfolio_weight.attr("mean")()
                              .attr("sort_values")("ascending"_a = false, "na_position"_a = "last")
                              .attr("iloc")[py::slice(0, 20, 1)];
    py::object report = averaged.attr("to_frame")();
    py::object bonds = report.attr("index");
    py::list symbol_abbreviation;
    for (py::handle id : bonds)
        symbol_abbreviation.append(nb::client_fn("bond.instruments")(id).attr("abbrev_symbol"));

    py::list ids = bonds.attr("tolist")();
    py::object durations =
        chinafixedinfo.attr("loc")[ids]["modified_duration"].attr("groupby")("level"_a = 0).attr("mean")();
    py::object rates = implied_credit_rate_df.attr("ffill")()[ids].attr("iloc")[py::int_(-1)];
    py::object sectors = level_1_sector[ids];
    report = report.attr("copy")();
    report["averaged_modified_duration"] = durations;
    report["implied_rate"] = rates;
    report["sector"] = sectors;
    report["symbol_abbreviation"] = symbol_abbreviation;
    report.attr("columns") = str_list(
        {"averaged_weight", "averaged_modified_duration", "implied_rate", "sector", "symbol_abbreviation"});
    report.attr("index") = report.attr("index").attr("rename")("order_book_id");
    return report.attr("sort_values")("averaged_weight", "ascending"_a = false, "na_position"_a = "last");
}

// ---- bond types -----------------------------------------------------------------------

py::object get_bonds_sector(py::object order_book_ids) {
    py::object pd = nb::pd();
    py::object info =
        nb::client_fn("bond.get_basic_info")(order_book_ids, "fields"_a = str_list({"sector1", "sector2"}));
    py::object result = pd.attr("Series")("index"_a = order_book_ids, "dtype"_a = "object");
    if (info.is_none() || nb::truthy(info.attr("empty"))) return result;
    info = info.attr("reindex")("columns"_a = str_list({"sector1", "sector2"}));
    py::object sector_map = nb::module_attr(kModule, "_sector_map");
    py::object isna = pd.attr("isna");
    py::set asked(result.attr("index"));
    py::dict label;
    py::list ids = info.attr("index").attr("tolist")();
    py::list level1 = info["sector1"].attr("tolist")();
    py::list level2 = info["sector2"].attr("tolist")();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        py::object o = ids[i], s1 = level1[i], s2 = level2[i];
        if (nb::truthy(isna(s1)) || !asked.contains(o)) continue;
        const bool has2 = !nb::truthy(isna(s2));
        if (nb::equals(s1, py::str("政府债券"))) {
            if (has2) label[o] = s2;
            continue;
        }
        py::tuple pair = py::make_tuple(s1, s2);
        label[o] = has2 && sector_map.contains(pair) ? sector_map[pair] : s1;
    }
    py::list values;
    for (py::handle o : result.attr("index"))
        values.append(label.contains(o) ? label[o] : py::object(py::float_(kNaN)));
    return pd.attr("Series")(values, "index"_a = result.attr("index"), "dtype"_a = "object");
}

// ---- portfolio terms and buckets ------------------------------------------------------

// Labels coded per date and bond, columns in the order first met along the
// dates, labels first met on one date in ascending order.
struct BucketCodes {
    std::vector<std::int32_t> code;  // dates x bonds
    py::list labels;
};

BucketCodes code_buckets(const std::vector<std::vector<py::object>>& label_rows) {
    BucketCodes out;
    py::dict known;
    py::object sorted = nb::builtin("sorted");
    for (const auto& row : label_rows) {
        py::list fresh;
        py::set met;
        for (const py::object& l : row)
            if (!known.contains(l) && !met.contains(l)) {
                met.add(l);
                fresh.append(l);
            }
        for (py::handle l : sorted(fresh)) {
            known[l] = py::int_(py::len(out.labels));
            out.labels.append(l);
        }
        for (const py::object& l : row) out.code.push_back(py::cast<std::int32_t>(known[l]));
    }
    return out;
}

// The per-bond term frames as cells on one dates x bonds grid (the first frame's).
struct TermCells {
    std::vector<std::string> keys;
    std::vector<std::int64_t> days;
    py::object index, bonds;
    std::vector<std::vector<double>> cells;  // per term, dates x bonds
    std::vector<char> folded;                // per date: moved into a later return date
    std::size_t cols = 0;

    explicit TermCells(const py::dict& terms) {
        for (auto item : terms) keys.push_back(py::cast<std::string>(item.first));
        if (keys.empty())
            nb::raise_builtin_arg(PyExc_KeyError, py::str("spread_return"));  // the buckets read it
        py::object first = terms[py::str(keys.at(0))];
        index = first.attr("index");
        bonds = first.attr("columns");
        days = nb::day_numbers(index, "terms");
        cols = static_cast<std::size_t>(py::len(bonds));
        for (const auto& key : keys) {
            py::object f = terms[py::str(key)];
            if (!nb::truthy(f.attr("index").attr("equals")(index)) ||
                !nb::truthy(f.attr("columns").attr("equals")(bonds)))
                f = f.attr("reindex")("index"_a = index, "columns"_a = bonds);
            const nb::DoubleArray a = nb::as_doubles(f);
            cells.emplace_back(a.data(), a.data() + a.size());
        }
        folded.assign(days.size(), 0);
    }

    const std::vector<double>& of(const char* key) const {
        const auto at = std::find(keys.begin(), keys.end(), key);
        if (at == keys.end()) nb::raise_builtin_arg(PyExc_KeyError, py::str(key));
        return cells[static_cast<std::size_t>(at - keys.begin())];
    }
    // Row of each remaining date.
    std::unordered_map<std::int64_t, std::size_t> rows() const {
        std::unordered_map<std::int64_t, std::size_t> out;
        for (std::size_t r = 0; r < days.size(); ++r)
            if (!folded[r]) out.try_emplace(days[r], r);
        return out;
    }
};

// A day the interbank market traded and the exchanges did not, between two
// return dates, is added bond by bond to the next return date. The calendars
// are asked only when a term date falls outside the return dates.
void fold_interbank_only_days(TermCells& t, const std::vector<std::int64_t>& return_days) {
    const auto is_return = first_positions(return_days);
    std::vector<std::int64_t> outside;
    for (std::int64_t d : t.days)
        if (!is_return.contains(d)) outside.push_back(d);
    if (outside.empty()) return;
    std::sort(outside.begin(), outside.end());
    const std::vector<std::int64_t> only = nb::interbank_only_days(outside);
    const std::unordered_set<std::int64_t> only_set(only.begin(), only.end());
    std::vector<std::int64_t> sorted_rd = return_days;
    std::sort(sorted_rd.begin(), sorted_rd.end());
    const auto row_of = first_positions(t.days);
    std::vector<std::int64_t> into(t.days.size(), -1);
    for (std::size_t r = 0; r < t.days.size(); ++r) {
        if (!only_set.contains(t.days[r])) continue;
        auto next = std::upper_bound(sorted_rd.begin(), sorted_rd.end(), t.days[r]);
        if (next == sorted_rd.end()) continue;
        auto to = row_of.find(*next);
        if (to == row_of.end()) continue;
        into[r] = static_cast<std::int64_t>(to->second);
        t.folded[r] = 1;
    }
    for (auto& c : t.cells) at::fold_rows(c, t.cols, into);
}

// Holding weights moved onto the return dates: row i of the result is the
// holding row i (the last holding date earns on the shifted end).
struct ReturnWeights {
    py::object dates;
    std::vector<std::int64_t> days;
    nb::DoubleArray held;
    py::list bonds;
    std::vector<std::int32_t> term_col;  // per weighted bond, its term column or -1
};

// Per date (return dates and remaining term dates, ascending) and term: the
// sum over the bonds of weight x term, missing products skipped.
py::object weighted_terms(const ReturnWeights& w, const TermCells& t, const py::object& index_name) {
    const std::size_t cols = w.bonds.size();
    std::vector<std::int64_t> days = w.days;
    for (std::size_t r = 0; r < t.days.size(); ++r)
        if (!t.folded[r]) days.push_back(t.days[r]);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    const auto weight_row = first_positions(w.days);
    const auto term_row = t.rows();

    const std::size_t rows = days.size(), n_terms = t.keys.size();
    std::vector<double> weight(rows * cols, kNaN), term(rows * cols), sums(rows * n_terms, 0.0);
    for (std::size_t u = 0; u < rows; ++u) {
        auto at = weight_row.find(days[u]);
        if (at != weight_row.end())
            std::copy_n(w.held.data() + at->second * cols, cols,
                        weight.begin() + static_cast<std::ptrdiff_t>(u * cols));
    }
    for (std::size_t k = 0; k < n_terms; ++k) {
        for (std::size_t u = 0; u < rows; ++u) {
            auto at = term_row.find(days[u]);
            for (std::size_t c = 0; c < cols; ++c)
                term[u * cols + c] =
                    at == term_row.end() || w.term_col[c] < 0
                        ? kNaN
                        : t.cells[k][at->second * t.cols + static_cast<std::size_t>(w.term_col[c])];
        }
        const std::vector<double> s = at::weighted_sums(panel(weight, rows, cols), panel(term, rows, cols));
        for (std::size_t u = 0; u < rows; ++u) sums[u * n_terms + k] = s[u];
    }
    py::list keys;
    for (const auto& key : t.keys) keys.append(key);
    return frame_of(sums, nb::datetime_index_from_days(days), nb::pd().attr("Index")(keys), index_name);
}

// The six bucket frames: weight, duration and spread return by implied rating
// (on the return date itself) and by bond type.
py::dict bucket_frames(const ReturnWeights& w, const TermCells& t, const py::object& chinafixedinfo) {
    py::object pd = nb::pd();
    const Layout lay(chinafixedinfo.attr("index"));
    const auto cf_row_of = first_positions(nb::day_numbers(lay.dates.uniques, "chinafixedinfo"));
    const std::vector<double> duration = lay.spread_out(chinafixedinfo["previous_modified_duration"]);
    std::vector<py::object> rating_cells(lay.rows() * lay.cols(), py::str(kNoRating));
    py::list ratings = chinafixedinfo["implied_credit_rate"].attr("tolist")();
    py::array_t<bool> unrated = pd.attr("isna")(chinafixedinfo["implied_credit_rate"]).attr("to_numpy")();
    for (std::size_t r = 0; r < lay.grid.cell.size(); ++r)
        if (lay.grid.cell[r] >= 0 && !unrated.at(r))
            rating_cells[static_cast<std::size_t>(lay.grid.cell[r])] = ratings[r];
    nb::Labels cf_bonds;
    for (py::handle b : lay.bonds.uniques) cf_bonds.code(b);
    py::object distinct = factorize(chinafixedinfo.attr("index").attr("get_level_values")(0), false).uniques;
    py::dict sector_of =
        nb::module_attr(kModule, "get_bonds_sector")(distinct).attr("fillna")(kNoSector).attr("to_dict")();

    const auto term_row_of = t.rows();
    const std::vector<double>& spread = t.of("spread_return");
    const std::size_t rows = w.days.size(), cols = w.bonds.size();
    std::vector<double> bw(w.held.data(), w.held.data() + rows * cols), bd(rows * cols, kNaN),
        bs(rows * cols, kNaN);
    std::vector<std::vector<py::object>> rating_rows(rows), sector_rows(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        auto cf_row = cf_row_of.find(w.days[i]);
        if (cf_row == cf_row_of.end()) nb::raise_builtin_arg(PyExc_KeyError, w.dates[py::int_(i)]);
        auto t_row = term_row_of.find(w.days[i]);
        if (t_row == term_row_of.end()) nb::raise_builtin_arg(PyExc_KeyError, w.dates[py::int_(i)]);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::int32_t b = cf_bonds.find(w.bonds[c]);
            if (b >= 0) {
                const std::size_t k = cf_row->second * lay.cols() + static_cast<std::size_t>(b);
                bd[i * cols + c] = duration[k];
                rating_rows[i].push_back(rating_cells[k]);
            } else {
                rating_rows[i].push_back(py::str(kNoRating));
            }
            if (w.term_col[c] >= 0)
                bs[i * cols + c] = spread[t_row->second * t.cols + static_cast<std::size_t>(w.term_col[c])];
            sector_rows[i].push_back(sector_of.contains(w.bonds[c]) ? py::object(sector_of[w.bonds[c]])
                                                                    : py::object(py::str(kNoSector)));
        }
    }
    std::vector<py::object> frames;
    for (const auto* labels : {&rating_rows, &sector_rows}) {
        const BucketCodes codes = code_buckets(*labels);
        const at::BucketFrames f = at::bucket_averages(
            panel(bw, rows, cols), panel(bd, rows, cols), panel(bs, rows, cols),
            Panel<const std::int32_t>::row_major(codes.code.data(), rows, cols), codes.labels.size());
        py::object columns = pd.attr("Index")(codes.labels, "dtype"_a = "object");
        frames.push_back(frame_of(f.duration, w.dates, columns));
        frames.push_back(frame_of(f.weight, w.dates, columns));
        frames.push_back(frame_of(f.spread, w.dates, columns));
    }
    py::dict out;
    for (std::size_t k = 0; k < 6; ++k) out[kBucketKeys[k]] = frames[k];
    return out;
}

py::tuple calc_portfolio_attribution_terms(py::object portfolio_weight, py::object last_return_date) {
    py::object pd = nb::pd();
    py::object holding_index = portfolio_weight.attr("index");
    py::object start_date = holding_index[py::int_(0)];
    py::object end_date = holding_index[py::int_(-1)];
    py::object shifted_end_date = pd.attr("Timestamp")(nb::client_fn("bond.get_next_trading_date")(end_date));
    if (!last_return_date.is_none()) {
        py::object last = nb::requested_date(last_return_date, "last_return_date");
        if (nb::truthy(last.attr("__gt__")(shifted_end_date))) shifted_end_date = last;
    }

    ReturnWeights w;
    w.bonds = portfolio_weight.attr("columns").attr("tolist")();
    py::tuple prepared =
        nb::module_attr(kModule, "chinafixedinfo_preprocessing")(w.bonds, start_date, shifted_end_date);
    TermCells terms(
        nb::module_attr(kModule, "calc_attribution_terms")(prepared[0], prepared[1], prepared[2]));

    py::list return_labels = slice_from(holding_index, 1).attr("tolist")();
    return_labels.append(shifted_end_date);
    w.dates = nb::requested_dates(return_labels, "portfolio_weight");
    w.days = nb::day_numbers(w.dates, "portfolio_weight");
    w.held = nb::as_doubles(portfolio_weight);
    nb::Labels term_bonds;
    for (py::handle b : terms.bonds) term_bonds.code(b);
    for (py::handle b : w.bonds) w.term_col.push_back(term_bonds.find(b));

    fold_interbank_only_days(terms, w.days);
    py::object index_name = nb::equals(holding_index.attr("name"), terms.index.attr("name"))
                                ? py::object(terms.index.attr("name"))
                                : py::object(py::none());
    py::object portfolio_attribution_terms = weighted_terms(w, terms, index_name);
    return py::make_tuple(portfolio_attribution_terms, bucket_frames(w, terms, prepared[0]));
}

// ---- daily and multi-period attribution ------------------------------------------------

py::object residual_of(const py::object& holding_return, const py::object& terms) {
    return holding_return.attr("__sub__")(terms["income_return"])
        .attr("__sub__")(terms["yield_curve_return"])
        .attr("__sub__")(terms["spread_return"]);
}

py::dict daily_campisi_attribution(py::object portfolio_holding_return,
                                   py::object portfolio_attribution_terms,
                                   py::object benchmark_holding_return,
                                   py::object benchmark_attribution_terms) {
    portfolio_attribution_terms["total"] = portfolio_holding_return;
    benchmark_attribution_terms["total"] = benchmark_holding_return;
    portfolio_attribution_terms["residual"] =
        residual_of(portfolio_holding_return, portfolio_attribution_terms);
    benchmark_attribution_terms["residual"] =
        residual_of(benchmark_holding_return, benchmark_attribution_terms);
    py::dict out;
    out["portfolio"] = portfolio_attribution_terms;
    out["benchmark"] = benchmark_attribution_terms;
    return out;
}

py::object linked(const py::object& holding_return) {
    py::object zero = nb::pd().attr("Series")(0.0, "index"_a = holding_return.attr("index"));
    return nb::module_attr(kModule, "linking_coef")(holding_return, zero);
}

py::object duration_contribution(const py::object& buckets, const char* kind) {
    const std::string w = std::string(kind) + "_weight", d = std::string(kind) + "_modified_duration";
    return buckets[py::str(w)].attr("__mul__")(buckets[py::str(d)]).attr("mean")();
}

// Portfolio, benchmark and active durations by bucket: the portfolio's labels,
// then those only the benchmark has.
py::object duration_frame(const py::object& p, const py::object& b) {
    py::object pd = nb::pd();
    py::object active = p.attr("sub")(b, "fill_value"_a = 0);
    py::object rows =
        p.attr("index").attr("append")(b.attr("index").attr("difference")(p.attr("index"), "sort"_a = false));
    py::dict columns;
    columns["portfolio_modified_duration"] = p.attr("reindex")(rows);
    columns["benchmark_modified_duration"] = b.attr("reindex")(rows);
    columns["active_modified_duration"] = active.attr("reindex")(rows);
    return pd.attr("DataFrame")(columns, "index"_a = rows).attr("fillna")(0.0);
}

void fill_effects(py::object& frame, const py::object& allocation, const py::object& selection) {
    frame["allocation_return"] = allocation;
    frame["selection_return"] = selection;
    frame["spread_return"] = frame["allocation_return"].attr("__add__")(frame["selection_return"]);
    frame.attr("loc")["total"] = frame.attr("sum")();
}

py::tuple multiperiod_campisi_attribution(py::object portfolio_holding_return,
                                          py::object benchmark_holding_return,
                                          py::object attribution_terms_dict,
                                          py::object portfolio_tiltpick_dict,
                                          py::object benchmark_tiltpick_dict, py::object portfolio_linking,
                                          py::object benchmark_linking) {
    py::object pd = nb::pd();
    if (portfolio_linking.is_none()) portfolio_linking = linked(portfolio_holding_return);
    if (benchmark_linking.is_none()) benchmark_linking = linked(benchmark_holding_return);

    py::object lp = attribution_terms_dict["portfolio"].attr("T").attr("dot")(portfolio_linking);
    py::object lb = attribution_terms_dict["benchmark"].attr("T").attr("dot")(benchmark_linking);
    py::object la = lp.attr("__sub__")(lb);
    for (py::object* side : {&lp, &lb})
        for (const char* row : {"allocation_return", "selection_return"}) side->attr("loc")[row] = kNaN;

    py::object p_rate = duration_contribution(portfolio_tiltpick_dict, "implied_rate");
    py::object p_sector = duration_contribution(portfolio_tiltpick_dict, "sector");
    py::object b_rate = duration_contribution(benchmark_tiltpick_dict, "implied_rate");
    py::object b_sector = duration_contribution(benchmark_tiltpick_dict, "sector");
    py::object implied_rate_spread_attribution = duration_frame(p_rate, b_rate);
    py::object sector_spread_attribution = duration_frame(p_sector, b_sector);

    py::object tiltpick = nb::module_attr(kModule, "calc_tiltpick_attribution");
    py::tuple sector =
        tiltpick(portfolio_tiltpick_dict["sector_weight"], portfolio_tiltpick_dict["sector_spread_return"],
                 benchmark_tiltpick_dict["sector_weight"], benchmark_tiltpick_dict["sector_spread_return"],
                 portfolio_linking, benchmark_linking);
    py::tuple credit = tiltpick(
        portfolio_tiltpick_dict["implied_rate_weight"], portfolio_tiltpick_dict["implied_rate_spread_return"],
        benchmark_tiltpick_dict["implied_rate_weight"], benchmark_tiltpick_dict["implied_rate_spread_return"],
        portfolio_linking, benchmark_linking);
    la.attr("loc")["allocation_return"] = credit[0].attr("sum")();
    la.attr("loc")["selection_return"] = credit[1].attr("sum")();

    fill_effects(sector_spread_attribution, sector[0], sector[1]);
    fill_effects(implied_rate_spread_attribution, credit[0], credit[1]);
    py::dict spread_attribution;
    spread_attribution["implied_rate"] = implied_rate_spread_attribution;
    spread_attribution["sector"] = sector_spread_attribution;

    py::dict columns;
    columns["portfolio"] = lp;
    columns["benchmark"] = lb;
    columns["active"] = la.attr("reindex")(lp.attr("index"));
    py::object overall_attribution = pd.attr("DataFrame")(columns, "index"_a = lp.attr("index"));
    return py::make_tuple(overall_attribution, spread_attribution);
}

}  // namespace

PYBIND11_MODULE(campisi, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("interp1d") = py::module_::import("scipy.interpolate").attr("interp1d");
    m.attr("lumeport") = nb::client();
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");
    m.attr("fixedinfo") = py::module_::import("norvane.marketdata.fixedinfo");
    m.attr("calc_tiltpick_attribution") =
        py::module_::import("norvane.analysis.tiltpick").attr("calc_tiltpick_attribution");
    m.attr("credit_sector_score") =
        py::module_::import("norvane.analysis.ratingrank").attr("credit_sector_score");
    m.attr("__all__") = str_list(
        {"calc_portfolio_attribution_terms", "daily_campisi_attribution", "multiperiod_campisi_attribution"});

    m.def("downgrade_fillna", &downgrade_fillna, py::arg("chinafixedinfo"), py::arg("data_list"));
    m.def("get_yield_curve_data", &get_yield_curve_data, py::arg("chinafixedinfo"), py::arg("trading_dates"));
    m.def("chinafixedinfo_preprocessing", &chinafixedinfo_preprocessing, py::arg("bond_list"),
          py::arg("start_date"), py::arg("end_date"));
    m.def("calc_attribution_terms", &calc_attribution_terms, py::arg("chinafixedinfo"),
          py::arg("yield_curve_df"), py::arg("interest_rate_change_df"));
    m.def("get_individual_bond_report", &get_individual_bond_report, py::arg("portfolio_weight"),
          py::arg("chinafixedinfo"), py::arg("implied_credit_rate_df"), py::arg("level_1_sector"));
    py::dict sector_map;
    sector_map[py::make_tuple("金融债", "政策性银行普通金融债")] = "政策性银行债";
    sector_map[py::make_tuple("金融债", "政策性银行次级金融债")] = "政策性银行债";
    m.attr("_sector_map") = sector_map;
    m.def("get_bonds_sector", &get_bonds_sector, py::arg("order_book_ids"), py::pos_only());
    m.def("calc_portfolio_attribution_terms", &calc_portfolio_attribution_terms, py::arg("portfolio_weight"),
          py::pos_only(), py::kw_only(), py::arg("last_return_date") = py::none());
    m.def("daily_campisi_attribution", &daily_campisi_attribution, py::arg("portfolio_holding_return"),
          py::arg("portfolio_attribution_terms"), py::arg("benchmark_holding_return"),
          py::arg("benchmark_attribution_terms"));
    m.def("multiperiod_campisi_attribution", &multiperiod_campisi_attribution,
          py::arg("portfolio_holding_return"), py::arg("benchmark_holding_return"),
          py::arg("attribution_terms_dict"), py::arg("portfolio_tiltpick_dict"),
          py::arg("benchmark_tiltpick_dict"), py::arg("portfolio_linking") = py::none(),
          py::arg("benchmark_linking") = py::none());
}
