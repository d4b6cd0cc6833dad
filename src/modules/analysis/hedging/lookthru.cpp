// Look-through of index derivatives: index futures (and options on them)
// mapped to their index, and a portfolio's holdings of them replaced by the
// index's stocks, netted with the stocks held directly.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/holdings/lookthrough.hpp"
#include "lookthru_doc.hpp"

namespace nb = norvane::bridge;
namespace hd = norvane::core::holdings;
namespace py = pybind11;
namespace doc = lookthru_doc;
using namespace pybind11::literals;
using norvane::core::Panel;

namespace {

// The import path of this module, through which the functions below look up the attributes set in
// the module block at the end; it must change together with the module's location.
constexpr const char* kModule = "norvane.analysis.hedging.lookthru";

// The record must not be None: None has no "type" attribute, so reading it would raise. Callers
// test for None first.
bool is_type(const py::object& record, const char* code) {
    return nb::equals(record.attr("type"), py::str(code));
}

// The ids the client knows no instrument of, told once, each with the id it
// nearly matches: a slip of case or suffix maps nothing.
void warn_unknown_ids(const py::list& unknown) {
    // With nothing unknown there is no warning at all.
    if (unknown.empty()) return;
    std::string listed;
    for (py::handle id : unknown)
        listed += (listed.empty() ? "" : ", ") + std::string(py::repr(id)) + nb::near_known_id_note(id);
    nb::warn_logged(
        "get_derivatives_underlying_index: argument 'order_book_ids': the client knows no "
        "instrument " +
        listed + "; left out of the map");
}

// Asks the client for each id's record and follows it to an index in at most three lookups: option
// to its underlying, future to its underlying, and that underlying's own record. An id that fails
// a step is simply absent from the result, so callers must not expect one entry per input id.
py::dict get_derivatives_underlying_index(py::object order_book_ids) {
    const nb::Door door("get_derivatives_underlying_index");
    if (door.reads())
        nb::require_given_ids(order_book_ids, "order_book_ids", "get_derivatives_underlying_index");
    py::dict out;
    py::list unknown;
    for (py::handle id : order_book_ids) {
        py::object record = nb::ask("instruments", id);
        if (record.is_none()) {
            // A repeated unknown id is listed once, since the warning names ids and not positions.
            if (!unknown.contains(id)) unknown.append(id);
            continue;
        }
        // An option follows its underlying one step: an option on an index
        // future maps to the future's index, one written on an index does not.
        if (is_type(record, "Option")) {
            // From here on `record` describes the option's underlying, while `id` still names the
            // option, so the result is keyed by what the caller passed in.
            record = nb::ask("instruments", record.attr("underlying_order_book_id"));
            // An option whose underlying has no record is dropped without joining the unknown
            // list, because the client does know the option itself.
            if (record.is_none()) continue;
        }
        // The attribute is tested before it is read below, as not each kind of record need carry
        // it. The type test drops stocks, funds and an option's underlying that is not a future.
        if (!py::hasattr(record, "underlying_order_book_id") || !is_type(record, "Future")) continue;
        py::object underlying = record.attr("underlying_order_book_id");
        if (underlying.is_none() || !nb::truthy(underlying)) continue;
        py::object index = nb::ask("instruments", underlying);
        // Futures on something other than an index end here, so the map holds index derivatives
        // only.
        if (index.is_none() || !is_type(index, "INDX")) continue;
        // The value is the id as the index's own record spells it, not the text found on the
        // future.
        out[id] = index.attr("order_book_id");
    }
    warn_unknown_ids(unknown);
    return out;
}

// sys.flags.optimize is 0 in a normal run, 1 under -O and 2 under -OO, so this mirrors when Python
// would run an assert statement.
bool assertions_on() {
    return py::cast<int>(py::module_::import("sys").attr("flags").attr("optimize")) == 0;
}

// Distinct labels, each with a column of the look-through grid.
struct Members {
    // Label to column number; labels[code[x]] is x. Numbers are given in order of first sight, so
    // for A, B, A the columns are 0, 1, 0.
    py::dict code;
    py::list labels;
    std::size_t of(py::handle label) {
        if (!code.contains(label)) {
            code[label] = py::int_(py::len(labels));
            labels.append(label);
        }
        return py::cast<std::size_t>(code[label]);
    }
};

// Each pair of the map as the look-through needs it, in the map's order: an
// index id (text) that the instrument data takes for a stock index (an
// assertion, as -O skips), and, unless the weights hold nothing, a derivative
// they hold; each refused by name, the label nearly matched told.
void refuse_unusable_map(const py::object& underlying_map, const py::object& ids_level, bool holds_rows) {
    for (py::handle item : underlying_map.attr("items")()) {
        py::object derivative = item[py::int_(0)];
        py::object index_id = item[py::int_(1)];
        // The text check comes first, so the asset type lookup below gets only text.
        nb::require_text(index_id, "underlying_map");
        if (assertions_on()) {
            py::object kind = nb::module_attr(kModule, "secmaster").attr("get_asset_type")(index_id);
            if (!nb::equals(kind, nb::asset_type(kModule, "INDEX"))) {
                // A near match is looked up only when the id has no asset type; an id of a known
                // but wrong type is no spelling slip.
                const std::string note = kind.is_none() ? nb::near_known_id_note(index_id) : "";
                nb::raise_builtin(PyExc_AssertionError,
                                  std::string(py::str(index_id)) + ": argument 'underlying_map' maps " +
                                      std::string(py::repr(derivative)) +
                                      " to it, which is not a stock index (asset type " +
                                      std::string(py::repr(kind)) + ")" + note);
            }
        }
        // Skipped for empty weights, since equity_lookthru then answers None whatever the map
        // says.
        if (holds_rows && !nb::truthy(ids_level.attr("__contains__")(derivative)))
            nb::raise_builtin(PyExc_KeyError, std::string(py::repr(derivative)) +
                                                  ", a key of underlying_map, is no holding of argument "
                                                  "'weights'" +
                                                  nb::near_label_note(derivative, ids_level));
    }
}

// Works in three steps: each mapped derivative becomes a Basket of constituent shares, direct
// stock rows are collected, then both are added into one date by stock grid whose present cells
// become the result. Returns None when there are no weights, or neither baskets nor direct stocks.
py::object equity_lookthru(py::object weights, py::object underlying_map) {
    const nb::Door door("equity_lookthru");
    if (door.reads()) {
        nb::require_holding_series(weights, "weights");
        nb::require_mapping(underlying_map, "underlying_map", "derivative id to index id");
        // The checks hand back a series that replaces the argument, so their order matters: the
        // map is compared with the weights as they stand after both steps.
        weights = nb::refuse_unusable_weights(weights, "weights");
        weights = nb::read_held(weights, "weights", nb::Days::each);
        // The ids of the rows: an id of the level that no row uses is none held.
        refuse_unusable_map(underlying_map,
                            weights.attr("index").attr("get_level_values")("order_book_id").attr("unique")(),
                            py::len(weights) > 0);
    }
    // Empty weights hold nothing to look through.
    if (py::len(weights) == 0) return py::none();
    nb::InputChecks("equity_lookthru").weights(weights, "weights");
    py::object index = weights.attr("index");
    nb::warn_unknown_asset_types(index, "equity_lookthru", "weights",
                                 py::str("their rows are left out of the look-through"));
    py::object levels = index.attr("levels");
    std::vector<std::vector<std::int64_t>> codes;
    // A code is a position in its level, with -1 for a missing label; hence the tests for >= 0
    // before codes are used as subscripts.
    for (int k = 0; k < 3; ++k) codes.push_back(nb::level_codes(index, k, "weights"));
    const auto level_days = nb::day_numbers(levels[py::int_(0)], "weights");
    const nb::DoubleArray values = nb::as_doubles(weights);
    const std::size_t n = codes[0].size();

    // The look-through dates: every date of the weights, ascending.
    std::vector<std::int64_t> days;
    for (auto c : codes[0])
        if (c >= 0) days.push_back(level_days[static_cast<std::size_t>(c)]);
    std::sort(days.begin(), days.end());
    // std::unique drops only neighbouring repeats, so the sort must come first; slot's binary
    // search relies on the same order.
    days.erase(std::unique(days.begin(), days.end()), days.end());
    py::object dates = nb::datetime_index_from_days(days, py::str("date"));
    // Row number of a day in the look-through dates, or -1 if it isn't one: with days 10, 12, 15,
    // slot(12) is 1 and slot(13) is -1.
    auto slot = [&days](std::int64_t day) -> std::int64_t {
        const auto it = std::lower_bound(days.begin(), days.end(), day);
        return it != days.end() && *it == day ? it - days.begin() : -1;
    };

    // One mapped holding: its index's constituent shares and its weight on each share row.
    struct Basket {
        nb::DoubleArray shares;
        // Look-through row of each share row, -1 for a day outside the look-through dates.
        std::vector<std::int64_t> row_date;
        // Filled by look-through date first, then replaced by one value per share row, in step
        // with row_date.
        std::vector<double> held;
        std::vector<std::size_t> cols;
    };
    std::vector<Basket> parts;
    Members members;
    py::object ids_level = levels[py::int_(1)];
    for (py::handle item : underlying_map.attr("items")()) {
        py::object derivative = item[py::int_(0)];
        py::object index_id = item[py::int_(1)];
        // The derivative's weight on each look-through date it is held.
        Basket part;
        // NaN marks a date on which the derivative isn't held, which a weight of 0.0 could not
        // tell apart.
        part.held.assign(days.size(), std::numeric_limits<double>::quiet_NaN());
        std::vector<unsigned char> held_on(days.size(), 0);
        bool any = false;
        if (nb::truthy(ids_level.attr("__contains__")(derivative))) {
            const auto code = py::cast<std::int64_t>(ids_level.attr("get_loc")(derivative));
            for (std::size_t k = 0; k < n; ++k) {
                if (codes[1][k] != code || codes[0][k] < 0) continue;
                // The slot can't be -1 here: `days` was built from these same date codes.
                const auto s =
                    static_cast<std::size_t>(slot(level_days[static_cast<std::size_t>(codes[0][k])]));
                part.held[s] = values.data()[k];
                any = true;
            }
        }
        // An id may stand in the level without any row using it, so finding rows, not the level,
        // decides whether it is held.
        if (!any) nb::raise_builtin_arg(PyExc_KeyError, derivative);

        py::object shares =
            nb::module_attr(kModule, "basketmix").attr("get_stock_index_weight")(index_id, dates);
        // The share table is matched by day and not by position, so its rows need not line up with
        // the dates asked for.
        const auto share_days = nb::day_numbers(shares.attr("index"), "constituent weights");
        std::vector<double> held(share_days.size());
        for (std::size_t r = 0; r < share_days.size(); ++r) {
            const auto s = slot(share_days[r]);
            part.row_date.push_back(s);
            held[r] =
                s < 0 ? std::numeric_limits<double>::quiet_NaN() : part.held[static_cast<std::size_t>(s)];
        }
        // Example: held 0.3, NaN, 0.2 on days 10, 12, 15 and share rows for 12 and 15 give NaN,
        // 0.2.
        part.held = std::move(held);
        // `members` is shared by all baskets and the direct stocks, so a stock found in two
        // indices gets one column, where its weights meet.
        for (py::handle c : shares.attr("columns")) part.cols.push_back(members.of(c));
        part.shares = nb::as_doubles(shares);
        parts.push_back(std::move(part));
    }

    // Stocks held directly keep their rows.
    const py::object stock = nb::asset_type(kModule, "STOCK");
    std::vector<std::size_t> direct;
    py::object types = levels[py::int_(2)];
    // get_loc raises for a label the level lacks, so weights without stocks skip this block.
    if (nb::truthy(types.attr("__contains__")(stock))) {
        const auto code = py::cast<std::int64_t>(types.attr("get_loc")(stock));
        for (std::size_t k = 0; k < n; ++k)
            if (codes[2][k] == code && codes[0][k] >= 0 && codes[1][k] >= 0) direct.push_back(k);
    }
    if (parts.empty() && direct.empty()) return py::none();

    // Grid column by position in the id level. Entries of ids not held directly keep 0 and are not
    // read.
    std::vector<std::size_t> direct_col(static_cast<std::size_t>(py::len(ids_level)), 0);
    for (std::size_t k : direct) {
        const auto c = static_cast<std::size_t>(codes[1][k]);
        direct_col[c] = members.of(ids_level[py::int_(c)]);
    }
    // The grid's width is fixed here, so each label must have gone through `members` before this
    // line.
    hd::WeightGrid grid(days.size(), py::len(members.labels));
    for (const Basket& p : parts) {
        const auto rows = static_cast<std::size_t>(p.shares.ndim() == 2 ? p.shares.shape(0) : 0);
        grid.add_basket(Panel<const double>::row_major(p.shares.data(), rows, p.cols.size()), p.row_date,
                        p.held, p.cols);
    }
    // Direct weights join the basket weights in the same cells: an index weight of -0.5 with a
    // share of 0.04 gives -0.02, and 0.03 held directly nets to 0.01.
    for (std::size_t k : direct)
        grid.add(static_cast<std::size_t>(slot(level_days[static_cast<std::size_t>(codes[0][k])])),
                 direct_col[static_cast<std::size_t>(codes[1][k])], values.data()[k]);

    // Rows sorted by date, then id.
    py::list sorted_labels = nb::builtin("sorted")(members.labels);
    std::vector<std::size_t> order;
    // order[j] is the grid column of the j-th sorted label, as columns were numbered by first
    // sight.
    for (py::handle label : sorted_labels) order.push_back(py::cast<std::size_t>(members.code[label]));
    std::vector<std::int64_t> date_codes, id_codes;
    std::vector<double> out;
    for (std::size_t d = 0; d < days.size(); ++d) {
        for (std::size_t j = 0; j < order.size(); ++j) {
            // Presence is asked for separately from the weight, so a cell is not judged by its
            // value being zero.
            if (!grid.present(d, order[j])) continue;
            date_codes.push_back(static_cast<std::int64_t>(d));
            // The code is the sorted position j, not the grid column, because the id level is
            // built from sorted_labels.
            id_codes.push_back(static_cast<std::int64_t>(j));
            out.push_back(grid.weight(d, order[j]));
        }
    }
    py::object pd = nb::pd();
    py::list new_levels, new_codes;
    new_levels.append(dates);
    new_levels.append(pd.attr("Index")(sorted_labels, "dtype"_a = "object"));
    new_levels.append(pd.attr("Index")(py::make_tuple(stock), "dtype"_a = "object"));
    new_codes.append(nb::int64_array(date_codes));
    new_codes.append(nb::int64_array(id_codes));
    // The type level has the single label for stocks, so each row's code is 0.
    new_codes.append(nb::int64_array(std::vector<std::int64_t>(out.size(), 0)));
    // The integrity check can be left out: the loops above emit each date and id pair at most
    // once, with codes inside their levels. Labels that got no row are then removed from the
    // levels.
    py::object result_index =
        pd.attr("MultiIndex")("levels"_a = new_levels, "codes"_a = new_codes,
                              "names"_a = py::make_tuple("date", "order_book_id", "asset_type"),
                              "verify_integrity"_a = false)
            .attr("remove_unused_levels")();
    // The input's name survives only if no derivative was looked through; otherwise the values are
    // no longer plainly that series.
    py::object name = parts.empty() ? py::object(weights.attr("name")) : py::none();
    return nb::series(out, result_index, name);
}

}  // namespace

PYBIND11_MODULE(lookthru, m) {
    py::options options;
    // Turns off pybind11's generated signature lines, leaving the help texts as written.
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    m.attr("AssetType") = nb::module_attr("norvane.const", "AssetType");
    // This and `basketmix` are fetched by name through kModule in the functions above, so renaming
    // either attribute breaks those lookups.
    m.attr("secmaster") = py::module_::import("norvane.marketdata.secmaster");
    m.attr("basketmix") = py::module_::import("norvane.marketdata.basketmix");
    m.attr("append_level_in_multi_index") =
        nb::module_attr("norvane.utils.framekit", "append_level_in_multi_index");
    m.attr("_LOOKTHRU_TYPES") =
        nb::builtin("frozenset")(nb::text_list({"index", "future", "option", "ETF", "fund", "futures"}));
    nb::def(m, "get_derivatives_underlying_index", &get_derivatives_underlying_index,
            doc::get_derivatives_underlying_index, py::arg("order_book_ids"));
    nb::def(m, "equity_lookthru", &equity_lookthru, doc::equity_lookthru, py::arg("weights"),
            py::arg("underlying_map"));
}
