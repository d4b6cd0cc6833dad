// Hedging attribution of a portfolio carrying linear derivatives: each
// derivative's return split into its residual (basis, tracking error) and its
// underlying's move, and the portfolio's daily holding return split into those
// residuals, alpha, market timing and the rest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/derivatives/basis.hpp"
#include "core/derivatives/hedge_ratio.hpp"
#include "hedging_doc.hpp"

namespace nb = norvane::bridge;
namespace dv = norvane::core::derivatives;
namespace py = pybind11;
namespace doc = hedging_doc;
using namespace pybind11::literals;
using norvane::core::Panel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kModule = "norvane.analysis.hedging.hedging";
constexpr const char* kUnderlyingMap = "derivative id to underlying id";

std::vector<std::int64_t> positions_in(const py::object& target, const py::object& labels) {
    return nb::int64s(target.attr("get_indexer")(labels));
}

// The axis two frames share in arithmetic: the left one when the labels agree,
// else their outer join, ascending.
py::object aligned(const py::object& left, const py::object& right) {
    if (nb::truthy(left.attr("equals")(right))) return left;
    py::object joined = left.attr("join")(right, "how"_a = "outer");
    if (py::len(left) > 0 && py::len(right) > 0) return joined;
    // pandas leaves a join with an empty side in the other's order, as it
    // leaves labels that do not order.
    try {
        return joined.attr("sort_values")();
    } catch (py::error_already_set&) {
        return joined;
    }
}

// Label -> first position, for looking columns up by label.
py::dict first_positions(const py::object& labels) {
    py::dict out;
    py::ssize_t j = 0;
    for (py::handle label : labels) {
        if (!out.contains(label)) out[label] = py::int_(j);
        ++j;
    }
    return out;
}

// Rows of a multi-level series: per level its labels and the code of each row.
struct Rows {
    std::vector<std::vector<std::int64_t>> codes;
    std::vector<py::object> levels;
    nb::DoubleArray values;

    Rows(const py::object& series, std::initializer_list<int> wanted, const char* name) {
        py::object index = series.attr("index");
        for (int k : wanted) {
            levels.push_back(index.attr("levels")[py::int_(k)]);
            codes.push_back(nb::level_codes(index, k, name));
        }
        values = nb::as_doubles(series);
    }
    std::size_t size() const { return codes.empty() ? 0 : codes[0].size(); }
};

// A date's slot among sorted distinct days.
std::int64_t slot_of(const std::vector<std::int64_t>& days, std::int64_t day) {
    const auto it = std::lower_bound(days.begin(), days.end(), day);
    return it != days.end() && *it == day ? it - days.begin() : -1;
}

std::vector<std::int64_t> distinct_sorted(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// ---- derivative residual and underlying returns ------------------------------

// Whether a level of this name is among the index's levels.
bool has_level(const py::object& index, const char* name) {
    return py::list(index.attr("names")).contains(py::str(name));
}

// Per id of the weights, how it is quoted: 0 unknown, 1 on a scale of its own,
// 2 on its underlying's (a future), from the weights' asset-type level. An id
// with a future's row among others is a future.
std::vector<unsigned char> kinds_of_typed(const Rows& w) {
    std::vector<unsigned char> kind(static_cast<std::size_t>(py::len(w.levels[1])), 0);
    const std::int64_t futures =
        nb::int64s(w.levels[2].attr("get_indexer")(py::make_tuple(nb::asset_type(kModule, "FUTURES"))))[0];
    for (std::size_t k = 0; k < w.size(); ++k) {
        const auto id = w.codes[1][k], type = w.codes[2][k];
        if (id < 0 || type < 0) continue;
        auto& seen = kind[static_cast<std::size_t>(id)];
        seen = type == futures ? 2 : std::max<unsigned char>(seen, 1);
    }
    return kind;
}

// The same from the instrument data, for the weighted ids among `id_of_col`
// (each price column's id code, -1 for none). The ids it does not know are
// said: they stay unknown, and are taken as futures.
std::vector<unsigned char> kinds_of_untyped(const Rows& w, const std::vector<std::int64_t>& id_of_col) {
    std::vector<unsigned char> kind(static_cast<std::size_t>(py::len(w.levels[1])), 0),
        weighted(kind.size(), 0);
    for (const auto id : w.codes[1])
        if (id >= 0) weighted[static_cast<std::size_t>(id)] = 1;
    py::list asked;
    std::vector<std::size_t> asked_code;
    for (const auto id : id_of_col) {
        if (id < 0 || !weighted[static_cast<std::size_t>(id)]) continue;
        asked.append(w.levels[1][py::int_(id)]);
        asked_code.push_back(static_cast<std::size_t>(id));
    }
    if (asked.empty()) return kind;
    const py::dict types = nb::module_attr("norvane.marketdata.secmaster", "get_asset_types")(asked);
    const py::object futures = nb::asset_type(kModule, "FUTURES");
    py::list unknown;
    for (std::size_t i = 0; i < asked_code.size(); ++i) {
        const py::object id = asked[i];
        if (types.contains(id))
            kind[asked_code[i]] = nb::equals(types[id], futures) ? 2 : 1;
        else if (!unknown.contains(py::str(id)))
            unknown.append(py::str(id));
    }
    if (!unknown.empty())
        nb::log_warning(
            nb::module_attr("norvane.logger", "logger"),
            "get_linear_derivative_gainsplit: argument 'asset_weight' carries no asset type, and the "
            "instrument data knows none of %s: each is taken as quoted on its underlying's scale, as "
            "a future is; give the weights an 'asset_type' level to price a fund or an option on "
            "its own scale",
            py::str(", ").attr("join")(unknown));
    return kind;
}

// How each price column is quoted, from its id's asset type: a future on its
// underlying's scale, a fund, an option or any other holding on its own (an
// ETF near 3 tracks an index near 3,000). The type is the weights' own
// asset-type level when they carry one, else the instrument data's. A column
// never weighted earns nothing, however quoted.
std::vector<dv::Quote> quotes(const Rows& w, const py::object& price_cols) {
    const auto id_of_col = nb::int64s(w.levels[1].attr("get_indexer")(price_cols));
    const auto kind = w.codes.size() == 3 ? kinds_of_typed(w) : kinds_of_untyped(w, id_of_col);
    std::vector<dv::Quote> out(id_of_col.size(), dv::Quote::kUnderlyingScale);
    for (std::size_t j = 0; j < out.size(); ++j)
        if (id_of_col[j] >= 0 && kind[static_cast<std::size_t>(id_of_col[j])] == 1)
            out[j] = dv::Quote::kOwnScale;
    return out;
}

// The derivatives held at a weight other than 0 on a date of the prices whose
// residual their prices do not give: it counts 0.0. A price missing of the
// derivative is asset_prices', one of its underlying's underlying_prices'. On
// a date without its row or that of the close before (the first row), their
// whole return counts 0.0.
void report_unpriced(const std::vector<double>& dense, const std::vector<std::int64_t>& days,
                     const py::list& ids, const py::object& price_cols, const std::vector<double>& residual,
                     const Panel<const double>& underlying_prices,
                     const std::vector<std::size_t>& underlying_col,
                     const std::vector<std::int64_t>& price_days) {
    const std::vector<std::int64_t> return_days(price_days.begin() + (price_days.empty() ? 0 : 1),
                                                price_days.end());
    const std::vector<std::int64_t> col = positions_in(price_cols, ids);
    const auto n_cols = static_cast<std::size_t>(py::len(price_cols));
    std::unordered_map<std::int64_t, std::size_t> return_row;
    for (std::size_t t = 0; t < return_days.size(); ++t) return_row.emplace(return_days[t], t);
    std::vector<nb::DataGap> gaps(3);
    for (auto [gap, what, argument, consequence] :
         {std::tuple{&gaps[0], "prices in asset_prices", "asset_prices",
                     "their residual returns are 0.0 there"},
          std::tuple{&gaps[1], "prices of their underlyings", "underlying_prices",
                     "their residual returns are 0.0 there"},
          std::tuple{&gaps[2], "prices in asset_prices", "asset_prices", "their returns are 0.0 there"}}) {
        gap->what = what;
        gap->consequence = consequence;
        gap->entry = "get_linear_derivative_gainsplit";
        gap->argument = argument;
        gap->role = nb::DataRole::prices;
        gap->cause = "no_price";
        gap->set_ids(ids);
    }
    for (std::size_t i = 0; i < days.size(); ++i)
        for (std::size_t j = 0; j < ids.size(); ++j) {
            const double w = dense[i * ids.size() + j];
            if (w == 0.0 || std::isnan(w)) continue;
            // An id without a price column is not split.
            if (col[j] < 0) continue;
            const auto r = return_row.find(days[i]);
            if (r == return_row.end()) {
                gaps[2].cells.emplace_back(j, days[i]);
                // Up to the first row, the close the return is measured from is the one missing.
                if (price_days.empty() || days[i] <= price_days.front()) {
                    const auto before = nb::calendar_days("get_trading_dates", days[i] - 31, days[i] - 1);
                    if (!before.empty()) gaps[2].named[{j, days[i]}] = before.back();
                }
                continue;
            }
            const auto c = static_cast<std::size_t>(col[j]);
            if (!std::isnan(residual[r->second * n_cols + c])) continue;
            const std::size_t t = r->second, u = underlying_col[c];
            const bool underlying_unpriced =
                std::isnan(underlying_prices(t, u)) || std::isnan(underlying_prices(t + 1, u));
            gaps[underlying_unpriced ? 1 : 0].cells.emplace_back(j, days[i]);
        }
    for (nb::DataGap& gap : gaps)
        if (!gap.empty()) nb::report(std::move(gap));
}

// Per price column, the position of its underlying's first column: a column
// the map leaves out, or whose underlying has no prices, is a KeyError naming
// the label and what it nearly matches.
std::vector<std::size_t> underlying_columns(const py::object& price_cols, const py::object& mapping,
                                            const py::object& underlying_cols) {
    const py::dict underlying_pos = first_positions(underlying_cols);
    std::vector<std::size_t> out;
    for (py::handle d : price_cols) {
        if (!nb::truthy(mapping.attr("__contains__")(d)))
            nb::raise_builtin(PyExc_KeyError, std::string(py::repr(d)) +
                                                  ", a column of asset_prices, is no key of "
                                                  "derivative_underlying_mapping" +
                                                  nb::near_label_note(d, mapping));
        py::object under = mapping[d];
        if (!underlying_pos.contains(under))
            nb::raise_builtin(PyExc_KeyError, std::string(py::repr(under)) + ", the underlying of " +
                                                  std::string(py::repr(d)) +
                                                  ", is no column of underlying_prices" +
                                                  nb::near_label_note(under, underlying_cols));
        out.push_back(py::cast<std::size_t>(underlying_pos[under]));
    }
    return out;
}

py::tuple get_linear_derivative_gainsplit(py::object asset_weight, py::object asset_prices,
                                          py::object underlying_prices,
                                          py::object derivative_underlying_mapping) {
    const nb::Door door("get_linear_derivative_gainsplit");
    // Called by the hedging attribution, its arguments are rows and columns of
    // what that one refused already.
    if (door.reads()) {
        nb::require_series(asset_weight, "asset_weight");
        nb::require_frame_of_numbers(asset_prices, "asset_prices");
        nb::require_frame_of_numbers(underlying_prices, "underlying_prices");
        asset_prices =
            nb::nonpositive_as_missing(nb::require_numbers(asset_prices, "asset_prices", nb::NaN::missing));
        underlying_prices = nb::require_numbers(underlying_prices, "underlying_prices", nb::NaN::kept);
        nb::require_mapping(derivative_underlying_mapping, "derivative_underlying_mapping", kUnderlyingMap);
        asset_weight = nb::refuse_unusable_weights(asset_weight, "asset_weight");
        // The derivatives of a fund that holds none: no rows.
        asset_weight = nb::read_held(asset_weight, "asset_weight", nb::Days::each);
        asset_prices = nb::read_dated(asset_prices, "asset_prices", nb::Days::period);
        underlying_prices = nb::read_dated(underlying_prices, "underlying_prices", nb::Days::period);
    }
    py::object price_cols = asset_prices.attr("columns");
    const std::vector<std::size_t> underlying_col =
        underlying_columns(price_cols, derivative_underlying_mapping, underlying_prices.attr("columns"));
    if (py::len(asset_prices.attr("index")) != py::len(underlying_prices.attr("index")))
        nb::raise_builtin(PyExc_ValueError, "underlying_prices must hold the rows of asset_prices");
    const nb::InputChecks checks("get_linear_derivative_gainsplit");
    checks.weights(asset_weight, "asset_weight");
    py::object pd = nb::pd();
    py::object index = asset_weight.attr("index");
    const int date_level = static_cast<int>(nb::level_position(index, "date", "'date', 'order_book_id'"));
    // The weights may carry each holding's asset type, which tells how it is quoted.
    const bool typed = py::cast<int>(index.attr("nlevels")) == 3 && has_level(index, "asset_type");
    const int type_level = typed ? static_cast<int>(nb::level_position(index, "asset_type")) : -1;
    const int id_level = typed ? 3 - date_level - type_level : date_level == 0 ? 1 : 0;
    const Rows w = typed ? Rows(asset_weight, {date_level, id_level, type_level}, "asset_weight")
                         : Rows(asset_weight, {date_level, id_level}, "asset_weight");
    const auto lvl_days = nb::day_numbers(w.levels[0], "asset_weight");

    // Weight rows: their day and id code (-1 where the label is missing).
    std::vector<std::int64_t> row_day(w.size()), used_ids;
    for (std::size_t k = 0; k < w.size(); ++k) {
        const auto c = w.codes[0][k];
        row_day[k] = c < 0 ? INT64_MIN : lvl_days[static_cast<std::size_t>(c)];
        if (w.codes[1][k] >= 0) used_ids.push_back(w.codes[1][k]);
    }
    std::vector<std::int64_t> days;
    for (auto d : row_day)
        if (d != INT64_MIN) days.push_back(d);
    days = distinct_sorted(std::move(days));
    used_ids = distinct_sorted(std::move(used_ids));
    py::object dates = nb::datetime_index_from_days(days, py::str("date"));
    py::list id_labels;
    std::vector<std::int64_t> id_slot(static_cast<std::size_t>(py::len(w.levels[1])), -1);
    for (std::size_t j = 0; j < used_ids.size(); ++j) {
        id_labels.append(w.levels[1][py::int_(used_ids[j])]);
        id_slot[static_cast<std::size_t>(used_ids[j])] = static_cast<std::int64_t>(j);
    }
    py::object weighted_ids =
        pd.attr("Index")(id_labels, "dtype"_a = "object", "name"_a = py::list(index.attr("names"))[id_level]);

    // Dense dates x ids weights, 0.0 where a pair has no row.
    std::vector<double> dense(days.size() * used_ids.size(), 0.0);
    std::vector<unsigned char> seen(dense.size(), 0);
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (row_day[k] == INT64_MIN || w.codes[1][k] < 0) continue;
        const auto cell = static_cast<std::size_t>(slot_of(days, row_day[k])) * used_ids.size() +
                          static_cast<std::size_t>(id_slot[static_cast<std::size_t>(w.codes[1][k])]);
        if (seen[cell])
            nb::raise_builtin(PyExc_ValueError, "asset_weight holds more than one row for one date and id");
        seen[cell] = 1;
        dense[cell] = w.values.data()[k];
    }

    // Price returns, one row per price date after the first.
    py::object price_index = asset_prices.attr("index");
    const nb::DoubleArray p = nb::as_doubles(asset_prices), u = nb::as_doubles(underlying_prices);
    const auto pp = nb::panel(p), up = nb::panel(u);
    const std::size_t n_ret = pp.rows > 0 ? pp.rows - 1 : 0;
    std::vector<double> residual(n_ret * pp.cols), underlying(n_ret * pp.cols);
    dv::split_price_returns(pp, up, underlying_col, quotes(w, price_cols),
                            Panel<double>::row_major(residual.data(), n_ret, pp.cols),
                            Panel<double>::row_major(underlying.data(), n_ret, pp.cols));
    py::object return_dates = price_index[py::slice(1, std::nullopt, std::nullopt)];
    const auto price_days = nb::day_numbers(price_index, "asset_prices");
    const std::vector<std::int64_t> return_days(price_days.begin() + (price_days.empty() ? 0 : 1),
                                                price_days.end());
    checks.shifted_dating(asset_weight, "asset_weight", return_dates);
    report_unpriced(dense, days, id_labels, price_cols, residual, up, underlying_col, price_days);

    // Weighted residuals on the union of both sides' dates and ids.
    py::object grid_rows = aligned(dates, return_dates);
    py::object grid_cols = aligned(weighted_ids, price_cols);
    const auto n_rows = static_cast<std::size_t>(py::len(grid_rows)),
               n_cols = static_cast<std::size_t>(py::len(grid_cols));
    std::vector<double> cells(n_rows * n_cols);
    dv::weighted_cells(Panel<const double>::row_major(dense.data(), days.size(), used_ids.size()),
                       Panel<const double>::row_major(residual.data(), n_ret, pp.cols),
                       positions_in(dates, grid_rows), positions_in(return_dates, grid_rows),
                       positions_in(weighted_ids, grid_cols), positions_in(price_cols, grid_cols),
                       Panel<double>::row_major(cells.data(), n_rows, n_cols));
    py::object daily_residual = nb::frame(cells, grid_rows, grid_cols);

    // Underlying returns summed per date over the long and the short rows.
    std::unordered_map<std::int64_t, std::int64_t> return_row;
    for (std::size_t t = 0; t < return_days.size(); ++t)
        return_row.emplace(return_days[t], static_cast<std::int64_t>(t));
    const py::dict price_pos = first_positions(price_cols);
    std::vector<std::int64_t> id_col(static_cast<std::size_t>(py::len(w.levels[1])), -1);
    for (std::int64_t c : used_ids) {
        py::object label = w.levels[1][py::int_(c)];
        if (price_pos.contains(label))
            id_col[static_cast<std::size_t>(c)] = py::cast<std::int64_t>(price_pos[label]);
    }
    std::vector<std::int64_t> r_date(w.size(), 0), r_row(w.size(), -1), r_col(w.size(), -1);
    std::vector<double> r_weight(w.values.data(), w.values.data() + w.size());
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (row_day[k] == INT64_MIN || w.codes[1][k] < 0) {
            r_weight[k] = kNaN;
            continue;
        }
        r_date[k] = slot_of(days, row_day[k]);
        const auto it = return_row.find(row_day[k]);
        if (it != return_row.end()) r_row[k] = it->second;
        r_col[k] = id_col[static_cast<std::size_t>(w.codes[1][k])];
    }
    std::vector<double> long_side(days.size()), short_side(days.size());
    dv::side_returns({r_date, r_row, r_col, r_weight},
                     Panel<const double>::row_major(underlying.data(), n_ret, pp.cols), long_side,
                     short_side);
    return py::make_tuple(daily_residual, nb::series(long_side, dates), nb::series(short_side, dates));
}

// ---- daily hedging attribution ------------------------------------------------

// A date series as day -> value (the first row of a repeated day).
std::unordered_map<std::int64_t, double> by_day(const py::object& series, const char* name) {
    nb::require_series(series, name);
    const auto days = nb::day_numbers(series.attr("index"), name);
    const nb::DoubleArray v = nb::as_doubles(series);
    std::unordered_map<std::int64_t, double> out;
    for (std::size_t i = 0; i < days.size(); ++i) out.emplace(days[i], v.data()[i]);
    return out;
}

double value_on(const std::unordered_map<std::int64_t, double>& m, std::int64_t day, double absent) {
    const auto it = m.find(day);
    return it == m.end() ? absent : it->second;
}

// The position in `level` of `label` when some row uses it, else -1.
std::int64_t used_code(const py::object& level, const std::vector<std::int64_t>& codes, py::handle label) {
    if (!nb::truthy(level.attr("__contains__")(label))) return -1;
    const auto c = py::cast<std::int64_t>(level.attr("get_loc")(label));
    return std::find(codes.begin(), codes.end(), c) != codes.end() ? c : -1;
}

// Per date, the stocks' weight times return, the returns given on the
// weights' rows (a row without one, or a missing product, skipped).
std::unordered_map<std::int64_t, double> stock_daily_return(const Rows& w,
                                                            const std::vector<std::int64_t>& w_days,
                                                            std::int64_t w_stock,
                                                            std::span<const double> returns_on_rows) {
    std::unordered_map<std::int64_t, double> out;
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (w.codes[2][k] != w_stock || w.codes[0][k] < 0 || w.codes[1][k] < 0) continue;
        double& sum = out.emplace(w_days[static_cast<std::size_t>(w.codes[0][k])], 0.0).first->second;
        const double product = w.values.data()[k] * returns_on_rows[k];
        if (!std::isnan(product)) sum += product;
    }
    return out;
}

py::object only_other(const py::object& p) {
    py::dict columns;
    columns["other"] = p.attr("copy")();
    py::object frame = nb::pd().attr("DataFrame")(columns);
    // A new index object: renaming must never reach the caller's series.
    frame.attr("index") = p.attr("index").attr("rename")("date");
    return frame;
}

// The pairs of the map by whether asset_prices prices the underlying: the
// derivatives decomposed, and the ones left whole.
struct MapPairs {
    py::list decomposed, underlyings, unpriced, unpriced_underlyings;
};

MapPairs pairs_of(const py::object& underlying_map, const py::object& price_cols) {
    MapPairs out;
    for (py::handle item : underlying_map.attr("items")()) {
        py::object underlying = item[py::int_(1)];
        const bool priced = nb::truthy(price_cols.attr("__contains__")(underlying));
        (priced ? out.decomposed : out.unpriced).append(item[py::int_(0)]);
        (priced ? out.underlyings : out.unpriced_underlyings).append(underlying);
    }
    return out;
}

// A pair that no price column can serve: an underlying that nearly matches a
// column (a slip of case or suffix names no index), a decomposed derivative
// without prices of its own.
void refuse_unmatched(const MapPairs& pairs, const py::object& price_cols) {
    for (std::size_t i = 0; i < pairs.unpriced.size(); ++i) {
        const std::string note = nb::near_label_note(pairs.unpriced_underlyings[i], price_cols);
        if (!note.empty())
            nb::raise_builtin(PyExc_ValueError, "Argument 'underlying_map' maps " +
                                                    std::string(py::repr(pairs.unpriced[i])) + " to " +
                                                    std::string(py::repr(pairs.unpriced_underlyings[i])) +
                                                    ", no column of asset_prices" + note);
    }
    for (py::handle d : pairs.decomposed)
        if (!nb::truthy(price_cols.attr("__contains__")(d)))
            nb::raise_builtin(PyExc_KeyError, std::string(py::repr(d)) +
                                                  ", a derivative of underlying_map, has no prices in "
                                                  "asset_prices" +
                                                  nb::near_label_note(d, price_cols));
}

// The derivatives held whose underlying asset_prices does not price: their
// whole return stays in other_return.
void warn_unpriced_underlyings(const MapPairs& pairs, const py::object& weights) {
    const nb::CheckClock clock;
    if (pairs.unpriced.empty() || !py::isinstance(weights, nb::pd().attr("Series")) ||
        !has_level(weights.attr("index"), "order_book_id"))
        return;
    py::object held = weights[weights.attr("ne")(0)]
                          .attr("index")
                          .attr("get_level_values")("order_book_id")
                          .attr("unique")();
    std::string listed;
    for (std::size_t i = 0; i < pairs.unpriced.size(); ++i) {
        if (!nb::truthy(held.attr("__contains__")(pairs.unpriced[i]))) continue;
        listed += (listed.empty() ? "" : ", ") + std::string(py::repr(pairs.unpriced[i])) + " to " +
                  std::string(py::repr(pairs.unpriced_underlyings[i]));
    }
    if (!listed.empty())
        nb::warn_logged(
            "get_daily_hedging_attribution: argument 'underlying_map' maps held derivatives to "
            "underlyings that asset_prices does not price: " +
            listed + "; they are not decomposed, and their returns stay in other_return");
}

py::object get_daily_hedging_attribution(py::object weights, py::object returns, py::object asset_prices,
                                         py::object p_daily_holding_return, py::object underlying_map,
                                         py::object lookthru) {
    const nb::Door door("get_daily_hedging_attribution");
    bool whole_alpha = false;
    MapPairs pairs;
    if (door.reads()) {
        const nb::CheckClock clock;
        whole_alpha = nb::flag(lookthru, "lookthru");
        // A date without its holding return gives other_return 0.0 there, told below.
        p_daily_holding_return = p_daily_holding_return =
            nb::require_numbers(p_daily_holding_return, "p_daily_holding_return", nb::NaN::missing);
        returns = nb::require_numbers(returns, "returns", nb::NaN::missing);
        nb::require_frame_of_numbers(asset_prices, "asset_prices");
        // A price of 0 or below is no price: the split called below reads nothing again.
        asset_prices =
            nb::nonpositive_as_missing(nb::require_numbers(asset_prices, "asset_prices", nb::NaN::missing));
        nb::require_series(p_daily_holding_return, "p_daily_holding_return");
        weights = nb::read_held(weights, "weights", nb::Days::each);
        returns = nb::read_held(returns, "returns", nb::Days::each);
        asset_prices = nb::read_dated(asset_prices, "asset_prices", nb::Days::period);
        p_daily_holding_return =
            nb::read_dated(p_daily_holding_return, "p_daily_holding_return", nb::Days::period);
        nb::require_mapping(underlying_map, "underlying_map", kUnderlyingMap);
        pairs = pairs_of(underlying_map, asset_prices.attr("columns"));
        refuse_unmatched(pairs, asset_prices.attr("columns"));
        // Nothing decomposed: the weights and returns are not read.
        if (!pairs.decomposed.empty()) {
            nb::require_holding_series(weights, "weights");
            weights = nb::refuse_unusable_weights(weights, "weights");
            nb::require_holding_series(returns, "returns");
        }
    } else {
        whole_alpha = nb::truthy(lookthru);
        pairs = pairs_of(underlying_map, asset_prices.attr("columns"));
    }
    // Held to the end: the split called below takes weights checked here.
    const nb::InputChecks checks("get_daily_hedging_attribution");
    const nb::DataScope scope("get_daily_hedging_attribution",
                              {{nb::DataRole::holdings, "weights"},
                               {nb::DataRole::returns, "returns"},
                               {nb::DataRole::prices, "asset_prices"},
                               {nb::DataRole::period, "p_daily_holding_return"}});
    const py::list& decomposed = pairs.decomposed;
    if (decomposed.empty()) {
        checks.fund_returns(p_daily_holding_return, "p_daily_holding_return", py::none(), py::none(), true);
        warn_unpriced_underlyings(pairs, weights);
        return only_other(p_daily_holding_return);
    }

    // The returns on the weights' rows: the long side's stocks earn them, and
    // the checks read them beside the weights.
    const std::vector<double> returns_on_rows = nb::values_on_rows(returns, weights.attr("index"), "returns");
    {
        const nb::CheckClock clock;
        checks.weights(weights, "weights");
        checks.returns(returns, "returns");
        checks.fund_returns(p_daily_holding_return, "p_daily_holding_return", weights, returns_on_rows, true);
        checks.shifted_dating(weights, "weights", p_daily_holding_return.attr("index"));
        nb::warn_unknown_asset_types(
            weights.attr("index"), "get_daily_hedging_attribution", "weights",
            py::str(
                "their rows count in the long and short weights, but their return stays in other_return"));
        warn_unpriced_underlyings(pairs, weights);
        nb::warn_unweighted_dates(weights, p_daily_holding_return.attr("index"),
                                  "get_daily_hedging_attribution", "weights");
    }
    const Rows w(weights, {0, 1, 2}, "weights");
    const auto w_days = nb::day_numbers(w.levels[0], "weights");
    // Rows of the decomposed derivatives.
    std::vector<unsigned char> is_decomposed(static_cast<std::size_t>(py::len(w.levels[1])), 0);
    for (py::handle id : decomposed) {
        if (nb::truthy(w.levels[1].attr("__contains__")(id)))
            is_decomposed[py::cast<std::size_t>(w.levels[1].attr("get_loc")(id))] = 1;
    }
    std::vector<std::int64_t> picked;
    for (std::size_t k = 0; k < w.size(); ++k)
        if (w.codes[1][k] >= 0 && is_decomposed[static_cast<std::size_t>(w.codes[1][k])])
            picked.push_back(static_cast<std::int64_t>(k));
    // The asset-type level stays: it tells the split how each derivative is quoted.
    py::object decomp_assets_weight = weights.attr("iloc")[nb::int64_array(picked)];

    nb::DataGaps unpriced;
    py::tuple split = nb::module_attr(kModule, "get_linear_derivative_gainsplit")(
        decomp_assets_weight, asset_prices[decomposed], asset_prices[pairs.underlyings], underlying_map);
    // Of the derivatives' gaps, those of the period: weights dated a close off
    // are the dating check's.
    const auto p_days = nb::day_numbers(p_daily_holding_return.attr("index"), "p_daily_holding_return");
    std::vector<nb::DataGap> gaps = unpriced.close();
    for (nb::DataGap& gap : gaps) gap.on_days(p_days);
    std::erase_if(gaps, [](const nb::DataGap& gap) { return gap.empty(); });
    nb::report(std::move(gaps));
    py::object residual_frame = split[0];
    auto long_return = by_day(split[1], "underlying_return_long");
    const auto short_return = by_day(split[2], "underlying_return_short");

    // Stocks held directly join the long side.
    const std::int64_t w_stock = used_code(w.levels[2], w.codes[2], nb::asset_type(kModule, "STOCK"));
    if (w_stock >= 0) {
        for (const auto& [day, value] : stock_daily_return(w, w_days, w_stock, returns_on_rows))
            long_return[day] += value;
        // A stock held without its return adds nothing to the long side.
        nb::warn_unreturned(weights, returns_on_rows, p_daily_holding_return.attr("index"),
                            "get_daily_hedging_attribution", "returns", nb::asset_type(kModule, "STOCK"));
    }
    std::vector<std::int64_t> l_days;
    for (const auto& kv : long_return) l_days.push_back(kv.first);
    l_days = distinct_sorted(std::move(l_days));

    // The return frame (alpha, market timing) by day.
    std::unordered_map<std::int64_t, std::pair<double, double>> split_terms;  // alpha, market timing
    if (whole_alpha) {
        for (std::int64_t d : l_days)
            split_terms[d] = {value_on(long_return, d, 0.0) + value_on(short_return, d, 0.0), kNaN};
        for (const auto& [d, s] : short_return)
            if (!long_return.count(d)) split_terms[d] = {s, kNaN};
    } else {
        std::vector<std::int64_t> w_slot(w.size(), -1);
        const auto dated = distinct_sorted(w_days);
        for (std::size_t k = 0; k < w.size(); ++k)
            if (w.codes[0][k] >= 0)
                w_slot[k] = slot_of(dated, w_days[static_cast<std::size_t>(w.codes[0][k])]);
        std::vector<double> long_weight(dated.size()), short_weight(dated.size());
        dv::side_weights(w_slot, nb::view(w.values), long_weight, short_weight);
        std::unordered_map<std::int64_t, double> ratio;
        for (std::int64_t d : p_days) {
            const auto s = slot_of(dated, d);
            const double lw = s < 0 ? 0.0 : long_weight[static_cast<std::size_t>(s)];
            const double sw = s < 0 ? 0.0 : short_weight[static_cast<std::size_t>(s)];
            ratio.emplace(d, lw / std::fabs(sw));
        }
        for (std::int64_t d : l_days) {
            // A date outside the holding returns has no ratio: treated as undefined.
            const auto c = dv::hedge_coefficients(value_on(ratio, d, kNaN));
            const double l = long_return[d], s = value_on(short_return, d, kNaN);
            split_terms[d] = {l * c.long_alpha + s * c.short_alpha,
                              l * c.long_market_timing + s * c.short_market_timing};
        }
    }

    // Everything on the holding return's dates, missing values 0.0.
    const auto res_days = nb::day_numbers(residual_frame.attr("index"), "daily residual");
    std::unordered_map<std::int64_t, std::size_t> res_row;
    for (std::size_t i = 0; i < res_days.size(); ++i) res_row.emplace(res_days[i], i);
    const nb::DoubleArray res = nb::as_doubles(residual_frame);
    const auto rp = nb::panel(res);
    const nb::DoubleArray p = nb::as_doubles(p_daily_holding_return);
    const std::size_t n_cols = rp.cols + (whole_alpha ? 2 : 3);
    std::vector<double> cells(p_days.size() * n_cols, 0.0);
    auto zero_if_nan = [](double v) { return std::isnan(v) ? 0.0 : v; };
    std::vector<std::int64_t> unreturned;
    for (std::size_t i = 0; i < p_days.size(); ++i) {
        if (std::isnan(p.data()[i])) unreturned.push_back(p_days[i]);
        double* row = cells.data() + i * n_cols;
        double residual = 0.0, explained = 0.0;
        if (const auto it = res_row.find(p_days[i]); it != res_row.end()) {
            for (std::size_t j = 0; j < rp.cols; ++j) {
                row[j] = zero_if_nan(rp(it->second, j));
                residual += row[j];
            }
        }
        if (const auto it = split_terms.find(p_days[i]); it != split_terms.end()) {
            row[rp.cols] = zero_if_nan(it->second.first);
            explained = row[rp.cols];
            if (!whole_alpha) {
                row[rp.cols + 1] = zero_if_nan(it->second.second);
                explained += row[rp.cols + 1];
            }
        }
        row[n_cols - 1] = zero_if_nan(p.data()[i] - residual - explained);
    }
    nb::warn_missing_values(unreturned, "holding return", "its other_return is 0.0 there",
                            "get_daily_hedging_attribution", "p_daily_holding_return", nb::DataRole::period);
    py::list columns;
    for (py::handle c : residual_frame.attr("columns")) columns.append(c);
    columns.append("alpha_return");
    if (!whole_alpha) columns.append("market_timing_return");
    columns.append("other_return");
    return nb::frame(cells, p_daily_holding_return.attr("index").attr("copy")(),
                     nb::pd().attr("Index")(columns));
}

}  // namespace

PYBIND11_MODULE(hedging, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("itertools") = py::module_::import("itertools");
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("AssetType") = nb::module_attr("norvane.const", "AssetType");
    nb::def(m, "get_linear_derivative_gainsplit", &get_linear_derivative_gainsplit,
            doc::get_linear_derivative_gainsplit, py::arg("asset_weight"), py::arg("asset_prices"),
            py::arg("underlying_prices"), py::arg("derivative_underlying_mapping"));
    nb::def(m, "get_daily_hedging_attribution", &get_daily_hedging_attribution,
            doc::get_daily_hedging_attribution, py::arg("weights"), py::arg("returns"),
            py::arg("asset_prices"), py::arg("p_daily_holding_return"), py::arg("underlying_map"),
            py::arg("lookthru"));
}
