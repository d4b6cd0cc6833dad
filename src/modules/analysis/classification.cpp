// Category vocabularies, and the grouping of holdings' weights and returns by
// asset type, transaction type, asset class, instrument attribute and industry
// standard. A class's weight on a date is the sum of its holdings' weights, its
// return their weight-averaged return.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "classification_doc.hpp"
#include "core/classification.hpp"

namespace nb = norvane::bridge;
namespace cl = norvane::core::classification;
namespace py = pybind11;
namespace doc = classification_doc;
using namespace pybind11::literals;

namespace {

// Constants, tables, imported names and the module's own functions are read
// from the module when a function runs: a replacement made there is what runs.
constexpr const char* kModule = "norvane.analysis.classification";

// PySequence_Contains answers -1 with a Python error set, for instance when an unhashable item is
// looked up in a dict. Rethrowing keeps that from being read as "not contained". On a dict it
// tests the keys, on a pandas Index the labels.
bool contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// getattr(obj, name, fallback): only a missing attribute falls back.
py::object attr_or(py::handle obj, const char* name, py::handle fallback) {
    // The call hands back a new reference, so it is stolen, not borrowed; borrowing would leak one
    // reference per lookup. The fallback belongs to the caller and is therefore borrowed.
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    // The pending AttributeError has to go before Python is entered again, or a later call would
    // appear to have raised it.
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

// ---- grouping helpers ----------------------------------------------------------

// The returns of the weight rows, matched by label: a weight row without a
// return gets a missing value, a return without a weight row drops out.
py::object returns_on(const py::object& returns, const py::object& weights) {
    // The test with equals is sensitive to order, so returns with the same labels in another order
    // are still rearranged to the rows of the weights. Reindexing fails when a label stands twice
    // in the returns; the public groupings refuse repeated return rows beforehand for that reason.
    py::object index = weights.attr("index");
    if (nb::truthy(returns.attr("index").attr("equals")(index))) return returns;
    return returns.attr("reindex")(index);
}

// Class sums of the rows of `weights` per date of its "date" level; the dates
// are those of the rows, ascending.
struct DateGrid {
    // Labels the date positions of sums, which holds bare numbers. The two belong together:
    // reordering the dates alone would attach the sums to the wrong days.
    py::object dates;
    cl::Sums sums;
};

DateGrid by_date(const py::object& weights, const py::object& returns, std::span<const std::int32_t> classes,
                 std::size_t n_classes) {
    nb::Factorized dates = nb::factorize(weights.attr("index").attr("get_level_values")("date"), true);
    nb::DoubleArray w = nb::as_doubles(weights);
    // The summing goes by position, not by label, so the returns are first brought to the rows of
    // the weights. Without this, a return would be multiplied with another holding's weight.
    nb::DoubleArray r = nb::as_doubles(returns_on(returns, weights));
    cl::Sums sums =
        cl::class_sums(dates.codes, classes, nb::view(w), nb::view(r), py::len(dates.uniques), n_classes);
    return {dates.uniques.attr("rename")("date"), std::move(sums)};
}

// Code 0 for each row, to be used with a class count of 1: by_date then sums per date alone.
std::vector<std::int32_t> one_class(const py::object& weights) {
    return std::vector<std::int32_t>(py::len(weights), 0);
}

// Fixing the index here matters for the columns added later: pandas aligns an assigned series to
// the frame's index, so dates outside the requested ones drop out and dates without a value are
// missing until sort_and_fill puts 0.
py::object empty_frame(const py::object& dates) {
    return nb::pd().attr("DataFrame")("index"_a = dates, "dtype"_a = "float64");
}

// Weight and return by date of the rows whose asset type is one of `kinds`,
// over the dates on which such a row exists.
std::pair<py::object, py::object> pool(const py::object& weights, const py::object& returns,
                                       const py::list& kinds, cl::ZeroWeight rule) {
    py::object series = nb::pd().attr("Series");
    // No kinds to pool happens when cash is the one kind besides the classified one. The empty
    // series still produce a catch-all column through add_pool, missing on each date at first and
    // turned to 0 by sort_and_fill.
    if (kinds.empty()) return {series("dtype"_a = "float64"), series("dtype"_a = "float64")};
    py::object held = weights.attr("index").attr("get_level_values")("asset_type").attr("isin")(kinds);
    py::object pooled = weights.attr("loc")[held];
    // The full returns can be passed as they are, since by_date picks out the pooled rows by
    // label.
    const DateGrid g = by_date(pooled, returns, one_class(pooled), 1);
    return {nb::series(g.sums.weight, g.dates), nb::series(cl::mean_returns(g.sums, rule), g.dates)};
}

// Adds the pool to the catch-all column a class of that name already holds: a
// side missing on a date, or a product that is no number, counts as 0.
void merge_into_default(py::object& weights, py::object& returns, const py::object& pool_weight,
                        const py::object& pool_return) {
    py::object label = nb::module_attr(kModule, "INDUSTRY_DEFAULT");
    py::object index = weights.attr("index");
    // The pool covers just the dates on which one of its kinds was held. Bringing it to the
    // frame's dates makes the four series line up, and drops pool dates the frame does not have.
    py::object pw = pool_weight.attr("reindex")(index), pr = pool_return.attr("reindex")(index);
    py::object cw = weights[label], cr = returns[label];
    py::object merged = cw.attr("fillna")(0.0) + pw.attr("fillna")(0.0);
    // The returns cannot be averaged directly, so both are turned back into weighted sums first. A
    // class of 0.2 at 1% and a pool of 0.3 at 2% give a weight of 0.5 and a return of (0.002 +
    // 0.006) / 0.5 = 1.6%. The gaps are filled in the products, so a missing return adds 0 while
    // its weight still counts.
    py::object weighted = (cw * cr).attr("fillna")(0.0) + (pw * pr).attr("fillna")(0.0);
    // Written back after both results exist: cw and cr are taken from these frames and may share
    // their memory. Where both weights are 0 the division gives a missing value, which
    // sort_and_fill later turns to 0.
    weights[label] = merged;
    returns[label] = weighted / merged;
}

// Adds the pooled kinds under the catch-all label, merging them into a class
// of that name when there is one.
void add_pool(py::object& weights, py::object& returns, const py::object& pool_weight,
              const py::object& pool_return) {
    py::object label = nb::module_attr(kModule, "INDUSTRY_DEFAULT");
    // A classified holding may itself carry the catch-all label, for example a bond without a
    // sector. Plain assignment would then replace that class's column with the pool and lose its
    // weight.
    if (contains(weights.attr("columns"), label)) {
        merge_into_default(weights, returns, pool_weight, pool_return);
        return;
    }
    weights[label] = pool_weight;
    returns[label] = pool_return;
}

// Works in place on the very frames the caller holds, so nothing is returned. It has to come after
// the last column is added, because columns aligned on the dates bring new missing values with
// them. fillna does not touch an infinite value.
void sort_and_fill(const py::object& weights, const py::object& returns) {
    for (const py::object* f : {&weights, &returns}) {
        f->attr("sort_index")("inplace"_a = true);
        f->attr("fillna")(0.0, "inplace"_a = true);
    }
}

// The index entries must unpack into (date, id, asset type), as a loop over them would.
void require_triples(const py::object& index) {
    // Three levels settle the question without a loop. Otherwise the entries are unpacked one by
    // one and the first that does not give three values raises; an index without entries passes.
    if (index.attr("nlevels").cast<int>() == 3) return;
    for (py::handle entry : index) nb::unpacked(entry, 3, "Each index entry of 'weights'");
}

// ---- by asset type and transaction type ---------------------------------------

py::object get_asset_cn_name(py::object asset_type) {
    // Serves as the category lookup of classify_by_asset_type, which finds it by name in the
    // module. Asset types that get the same Chinese name end up in one column there.
    const nb::Door door("get_asset_cn_name");
    return nb::module_attr(kModule, "AssetType").attr("chinese")(asset_type);
}

// Both holding series, refused under the caller's names before either is read.
// The entries refuse a series without the holding levels too; the helpers
// below them only another kind, as a missing level is theirs to answer.
void require_holdings(py::handle weights, py::handle returns, const char* weights_name,
                      const char* returns_name) {
    // The kind of both series is settled before the numbers of either, and the weights come first:
    // when both arguments are wrong, the weights are the one named.
    nb::require_holding_series(weights, weights_name);
    nb::require_holding_series(returns, returns_name);
    // Complex numbers are refused, not cut to their real part.
    nb::require_series_of_numbers(weights, weights_name);
    nb::require_series_of_numbers(returns, returns_name);
}

void require_series_pair(py::handle weights, py::handle returns, const char* weights_name,
                         const char* returns_name) {
    nb::require_series(weights, weights_name);
    nb::require_series(returns, returns_name);
}

// Weight and mean return by date of one asset type. Taking the cross-section drops the asset_type
// level and leaves the other levels, of which by_date reads "date". The pair (None, None) means
// that nothing of the type is held; callers test its first element before using either.
py::tuple _compute(py::object holding_weights, py::object holding_returns, py::object asset_type) {
    const nb::Door door("_compute");
    // Checks run at the outermost entry. When _class_by_asset_type calls in here for each of its
    // types, the arguments were already checked there and are taken as they are.
    if (door.reads()) {
        nb::require_text(asset_type, "asset_type");
        require_series_pair(holding_weights, holding_returns, "holding_weights", "holding_returns");
    }
    py::object weights, returns;
    try {
        weights = holding_weights.attr("xs")(asset_type, "level"_a = "asset_type");
        returns = holding_returns.attr("xs")(asset_type, "level"_a = "asset_type");
    } catch (py::error_already_set& e) {
        // xs raises KeyError both for an asset type that is absent from one of the two series and
        // for an index without a level of that name. Both count as "not held"; other errors go on
        // to the caller.
        if (!e.matches(PyExc_KeyError)) throw;
        return py::make_tuple(py::none(), py::none());
    }
    if (py::len(weights) == 0) return py::make_tuple(py::none(), py::none());
    const DateGrid g = by_date(weights, returns, one_class(weights), 1);
    return py::make_tuple(nb::series(g.sums.weight, g.dates),
                          nb::series(cl::mean_returns(g.sums, cl::ZeroWeight::kFloatingPoint), g.dates));
}

py::tuple _class_by_asset_type(py::object shift_daily_weights, py::object daily_returns, py::object assets,
                               py::object asset_type_getter) {
    const nb::Door door("_class_by_asset_type");
    if (door.reads()) {
        require_series_pair(shift_daily_weights, daily_returns, "shift_daily_weights", "daily_returns");
        // Each asset type is handed to _compute, which reads nothing again.
        assets = py::list(py::iter(assets));
        // The assets were copied into a list just before, as checking a one-shot iterator would
        // use it up and leave nothing for the main loop.
        for (py::handle type : assets) nb::require_text(type, "assets");
    }
    py::module_ m = nb::module(kModule);
    py::dict weights, returns;
    for (py::handle type : py::iter(assets)) {
        py::object pair = m.attr("_compute")(shift_daily_weights, daily_returns, type);
        py::object tw = pair[py::int_(0)], tr = pair[py::int_(1)];
        // A type without holdings gets no column at all, instead of one full of zeros.
        if (tw.is_none()) continue;
        py::object category = asset_type_getter(type);
        if (!contains(weights, category)) {
            weights[category] = tw;
            returns[category] = tr;
            continue;
        }
        // The category return stays the weight-averaged return of all its holdings.
        py::object cw = weights[category], cr = returns[category];
        // The two types may be held on different dates. Adding with a fill value of 0 keeps the
        // union of the dates, where a plain + would give a missing weight on each date that just
        // one of them has.
        py::object merged = cw.attr("add")(tw, "fill_value"_a = 0.0);
        py::object weighted =
            (cw * cr).attr("fillna")(0.0).attr("add")((tw * tr).attr("fillna")(0.0), "fill_value"_a = 0.0);
        weights[category] = merged;
        returns[category] = weighted / merged;
    }
    // Building the frame from a dict of series aligns them on the union of their dates, leaving
    // gaps where a category was not held. classify_on_dates fills those.
    auto frame = [](const py::dict& columns) {
        return nb::pd().attr("DataFrame")(columns).attr("sort_index")().attr("rename_axis")("date").attr(
            "rename_axis")("columns"_a = "industry");
    };
    return py::make_tuple(frame(weights), frame(returns));
}

// Shared body of the groupings by asset type and by transaction type, which differ in category_fn,
// the name of the module function that maps a type to its column. The classes are first computed
// on the holdings' own dates and then cut to the requested ones.
py::tuple classify_on_dates(const py::object& weights, const py::object& returns, py::object concerned_dates,
                            const char* category_fn) {
    concerned_dates = nb::as_dates(concerned_dates, "concerned_dates");
    py::module_ m = nb::module(kModule);
    py::object assets = weights.attr("index").attr("get_level_values")("asset_type").attr("unique")();
    py::object pair = m.attr("_class_by_asset_type")(weights, returns, assets, m.attr(category_fn));
    // Reindexing drops dates nobody asked for and adds requested dates without holdings as missing
    // rows, which become 0 below. The rows stand in the order of concerned_dates.
    py::object w = pair[py::int_(0)].attr("reindex")(concerned_dates);
    py::object r = pair[py::int_(1)].attr("reindex")(concerned_dates);
    w.attr("fillna")(0, "inplace"_a = true);
    r.attr("fillna")(0, "inplace"_a = true);
    return py::make_tuple(w, r);
}

// Held rows without their return, and dates of `concerned_dates` without
// holdings: both earn 0.0 in the classes.
void warn_unheld(const py::object& weights, const py::object& returns, const py::object& concerned_dates,
                 const char* entry, const char* weights_name, const char* returns_name) {
    nb::warn_unreturned(weights, returns, concerned_dates, entry, returns_name);
    nb::warn_unweighted_dates(weights, concerned_dates, entry, weights_name);
}

// Says which argument of the entry plays which role, under the names its caller used. The two
// holding names vary between the entries, while the dates are called concerned_dates in each of
// them.
std::vector<std::pair<nb::DataRole, const char*>> holding_arguments(const char* weights_name,
                                                                    const char* returns_name) {
    return {{nb::DataRole::holdings, weights_name},
            {nb::DataRole::returns, returns_name},
            {nb::DataRole::period, "concerned_dates"}};
}

// The one rule for dates, on the arguments every grouping takes.
py::object read_holding_dates(py::object& weights, py::object& returns, const py::object& concerned_dates,
                              const char* weights_name, const char* returns_name) {
    // Empty holdings and rows in the dates' order are the groupings' own answers.
    weights = nb::read_held(weights, weights_name, nb::Days::each);
    // Both series come in by reference and are rebound to what was read, so the entry goes on with
    // the converted ones. The dates are handed back as the result instead, and an entry that
    // ignored it would work on the raw dates.
    returns = nb::read_held(returns, returns_name, nb::Days::each);
    return nb::read_days(concerned_dates, "concerned_dates", nb::Days::request);
}

// Every refusal of a grouping of holdings by asset type, under the caller's
// names; the dates as read.
py::object read_groupings_arguments(py::object& weights, py::object& returns,
                                    const py::object& concerned_dates, const char* weights_name,
                                    const char* returns_name) {
    // The dates are read before the other checks, and the checks then run on the series as read.
    // Weights and returns are rebound again below, so the later steps see the values these checks
    // passed on.
    py::object dates = read_holding_dates(weights, returns, concerned_dates, weights_name, returns_name);
    require_holdings(weights, returns, weights_name, returns_name);
    weights = nb::refuse_unusable_weights(weights, weights_name);
    // A missing return is let through, unlike unusable weights: the holding keeps its weight,
    // earns 0 in its class and is told by warn_unheld.
    returns = nb::require_numbers(returns, returns_name, nb::NaN::missing);
    // A label found twice would leave open which return belongs to a weight row, and returns_on
    // could not reindex such a series.
    nb::refuse_repeated_rows(returns, returns_name);
    return dates;
}

// One column per Chinese asset type name. The arguments are read once here, classify_on_dates then
// goes through _class_by_asset_type and _compute without further checks, and the warnings follow
// when the result stands.
py::tuple classify_by_asset_type(py::object shift_daily_weights, py::object daily_returns,
                                 py::object concerned_dates) {
    const nb::Door door("classify_by_asset_type");
    if (door.reads())
        concerned_dates = read_groupings_arguments(shift_daily_weights, daily_returns, concerned_dates,
                                                   "shift_daily_weights", "daily_returns");
    // Must be a named local: it then lives until the function returns and covers the calculation
    // and the warnings alike. An unnamed object would end at this very line.
    const nb::DataScope scope("classify_by_asset_type",
                              holding_arguments("shift_daily_weights", "daily_returns"));
    py::tuple result =
        classify_on_dates(shift_daily_weights, daily_returns, concerned_dates, "get_asset_cn_name");
    warn_unheld(shift_daily_weights, daily_returns, concerned_dates, "classify_by_asset_type",
                "shift_daily_weights", "daily_returns");
    return result;
}

// Rows of an asset type the package does not know fall under the catch-all class.
// The asset types that are no AssetType member, told once.
py::object warn_unknown_kinds(const py::object& weights, const char* entry, const char* argument) {
    // The result is handed on because its truth value is used: _stock_industry skips its own
    // warning about holdings without stocks when unknown types were found here.
    return nb::warn_unknown_asset_types(
        weights.attr("index"), entry, argument,
        py::str("their rows fall under {!r}").attr("format")(nb::module_attr(kModule, "INDUSTRY_DEFAULT")));
}

// Same path as the grouping by asset type with a coarser lookup. FUND and PUBLIC_FUND share a
// label, for example, so 0.2 at 1% and 0.2 at 2% come out as 0.4 at 1.5%. Types outside the lookup
// table are pooled under the catch-all, hence the warning before the grouping starts.
py::tuple classify_by_transaction_type(py::object indv_day_weights, py::object indv_day_returns,
                                       py::object concerned_dates) {
    const nb::Door door("classify_by_transaction_type");
    if (door.reads())
        concerned_dates = read_groupings_arguments(indv_day_weights, indv_day_returns, concerned_dates,
                                                   "indv_day_weights", "indv_day_returns");
    warn_unknown_kinds(indv_day_weights, "classify_by_transaction_type", "indv_day_weights");
    const nb::DataScope scope("classify_by_transaction_type",
                              holding_arguments("indv_day_weights", "indv_day_returns"));
    py::tuple result = classify_on_dates(indv_day_weights, indv_day_returns, concerned_dates,
                                         "asset_type_2_transaction_type");
    warn_unheld(indv_day_weights, indv_day_returns, concerned_dates, "classify_by_transaction_type",
                "indv_day_weights", "indv_day_returns");
    return result;
}

// Adds the cash column to the two frames it is given, changing them in place; the returned None
// carries no information. The frames must already stand on the requested dates, as the new columns
// are aligned to their index.
py::object _try_fill_cash(py::object indv_day_weights, py::object indv_day_returns,
                          py::object industry_weights, py::object industry_returns) {
    const nb::Door door("_try_fill_cash");
    if (door.reads())
        require_series_pair(indv_day_weights, indv_day_returns, "indv_day_weights", "indv_day_returns");
    py::object cash = nb::asset_type(kModule, "CASH");
    py::object pair = nb::module_attr(kModule, "_compute")(indv_day_weights, indv_day_returns, cash);
    py::object cw = pair[py::int_(0)], cr = pair[py::int_(1)];
    // Without cash the frames are left untouched, so no cash column of zeros appears.
    if (cw.is_none()) return py::none();
    py::object label = nb::module_attr(kModule, "AssetType").attr("chinese")(cash);
    industry_weights[label] = cw;
    industry_returns[label] = cr;
    return py::none();
}

// ---- by stock industry -----------------------------------------------------------

// Stocks held on a requested date without any industry of the standard (an
// unknown id, say) weigh in no industry: said once per call, by name. Rows of
// other dates count nowhere anyway.
void warn_unplaced(const py::object& held, const py::object& rows, const py::object& standard,
                   const py::object& concerned_dates) {
    // Memberships are summed across the industries of each row; a sum of 0 means no industry holds
    // the stock. The mask is positional, which works because held was reindexed to these same
    // rows. A frame without a single industry column sums to 0 as well, so its stocks are reported
    // too.
    py::object none = nb::np().attr("logical_and")(
        held.attr("fillna")(0).attr("sum")("axis"_a = 1).attr("__eq__")(0).attr("to_numpy")(),
        rows.attr("get_level_values")("date").attr("isin")(concerned_dates));
    if (!nb::truthy(none.attr("any")())) return;
    py::object ids = rows.attr("get_level_values")("order_book_id")[none].attr("unique")();
    nb::log_warning(
        nb::module_attr("norvane.logger", "logger"),
        "classify_by_industry: no %s industry for %s on some of their holding dates; their weight "
        "counts in no industry there",
        standard, py::str(", ").attr("join")(nb::builtin("map")(nb::builtin("repr"), ids.attr("tolist")())));
}

// Holdings without a stock on the requested dates (a bond index's members,
// say), classified by a stock industry standard: their whole weight counts in
// no industry, told as missing industries of the ids held there. Cash is no
// holding to classify.
void warn_without_stocks(const py::object& weights, const py::object& concerned_dates,
                         const py::object& standard) {
    // Compares the rows held on the requested dates by asset type. One stock with a weight other
    // than 0 on one of those dates is enough to stay silent, and so is a book of nothing but cash.
    py::object index = weights.attr("index");
    py::object types = index.attr("get_level_values")("asset_type");
    py::object dates = index.attr("get_level_values")("date");
    // The test is "not equal to 0" and not "greater than 0", so a short position with a negative
    // weight counts as held.
    py::object held = nb::np().attr("logical_and")(weights.attr("ne")(0).attr("to_numpy")(),
                                                   dates.attr("isin")(concerned_dates));
    const py::object stock = nb::asset_type(kModule, "STOCK"), cash = nb::asset_type(kModule, "CASH");
    if (nb::truthy(nb::np().attr("logical_and")(held, types.attr("__eq__")(stock)).attr("any")())) return;
    py::object rows = nb::np().attr("logical_and")(held, types.attr("__ne__")(cash));
    if (!nb::truthy(rows.attr("any")())) return;
    py::object row_ids = index.attr("get_level_values")("order_book_id")[rows];
    py::object ids = row_ids.attr("unique")();
    // The gap lists the ids once and then one cell per held row, each pointing to an id by
    // position and to a day. This way the report can tell which ids were affected on which dates.
    nb::DataGap gap;
    gap.what = "industries of standard " + std::string(py::str(standard));
    gap.consequence = "their weight counts in " +
                      py::str(nb::module_attr(kModule, "INDUSTRY_DEFAULT")).cast<std::string>() + " there";
    gap.entry = "classify_by_industry";
    gap.argument = "indv_day_weights";
    gap.cause = "not_stocks";
    gap.set_ids(py::list(ids.attr("tolist")()));
    // Position of each row's id in the distinct ids: rows A, B, A give ids A, B and places 0, 1,
    // 0. The days below are taken with the same row mask, so entry i of both vectors describes the
    // same holding.
    const std::vector<std::int64_t> place = nb::int64s(ids.attr("get_indexer")(row_ids));
    const std::vector<std::int64_t> days = nb::day_numbers(dates[rows], "indv_day_weights");
    for (std::size_t i = 0; i < days.size(); ++i)
        gap.cells.emplace_back(static_cast<std::size_t>(place[i]), days[i]);
    nb::report(std::move(gap));
}

// Classifies the stocks by their memberships, then adds cash and the pool of the remaining kinds
// as further columns. Both frames go through the same steps in the same order, so their columns
// match when they are sorted and filled at the end.
py::tuple _stock_industry(py::object indv_day_weights, py::object indv_day_returns,
                          py::object concerned_dates, py::object standard) {
    const nb::Door door("_stock_industry");
    if (door.reads()) {
        nb::require_text(standard, "standard");
        require_holdings(indv_day_weights, indv_day_returns, "indv_day_weights", "indv_day_returns");
        concerned_dates = nb::as_dates(concerned_dates, "concerned_dates");
    }
    // Rows of asset types told as unknown may be stocks under a client's code:
    // then nothing shows that no stock is held.
    if (!nb::truthy(warn_unknown_kinds(indv_day_weights, "_stock_industry", "indv_day_weights")))
        warn_without_stocks(indv_day_weights, concerned_dates, standard);
    py::module_ m = nb::module(kModule);
    py::object stock = nb::asset_type(kModule, "STOCK");
    // The kinds are collected from the weights up front, as the cross-section below removes the
    // asset_type level from the stocks' rows.
    py::list others;
    for (py::handle type :
         indv_day_weights.attr("index").attr("get_level_values")("asset_type").attr("unique")())
        if (!nb::equals(type, stock)) others.append(type);

    py::object weights, returns;
    bool stocks_held = true;
    py::object stock_weights, stock_returns;
    try {
        stock_weights = indv_day_weights.attr("xs")(stock, "level"_a = "asset_type");
        stock_returns = indv_day_returns.attr("xs")(stock, "level"_a = "asset_type");
    } catch (py::error_already_set& e) {
        // Absent stocks are an ordinary case, for instance a pure bond book: the result then
        // consists of the cash and catch-all columns. Other errors are passed on.
        if (!e.matches(PyExc_KeyError)) throw;
        stocks_held = false;
    }
    if (!stocks_held) {
        // Two separate frames on purpose. Sharing one object between both names would write each
        // column added to the returns into the weights as well.
        weights = empty_frame(concerned_dates);
        returns = empty_frame(concerned_dates);
    } else {
        py::object tradedays = m.attr("tradedays");
        py::object first = concerned_dates[py::int_(0)];
        py::object lookup_dates = concerned_dates;
        // Take a first date that is a Saturday on which the interbank market trades and the
        // exchanges do not. The lookup then starts at the exchange day before, say Friday, and
        // runs over the interbank days up to the last requested date. The first and last entries
        // of concerned_dates serve as the bounds, so the dates must be ascending and not empty.
        const bool from_previous = !nb::truthy(tradedays.attr("is_exchange_trading_date")(first));
        if (from_previous) {
            // A first date off the exchange calendar: read the memberships from the
            // exchange day before it along the interbank calendar.
            py::object start = tradedays.attr("get_exchange_previous_trading_date")(first);
            lookup_dates = tradedays.attr("get_bank_trading_dates")(start, concerned_dates[py::int_(-1)]);
        }
        py::object rows = stock_weights.attr("index");
        py::list stocks = rows.attr("get_level_values")("order_book_id").attr("unique")().attr("tolist")();
        py::object exposure = m.attr("sectorbook").attr("get_stock_industry")(stocks, lookup_dates, standard);
        // None means that no classification came back for these stocks, which is an error here. A
        // stock missing from a frame that did come back is milder and ends in warn_unplaced.
        if (exposure.is_none()) nb::raise("MissingData", "行业分类", stocks, lookup_dates);

        // One row per stock holding, in the order of the weights. Holdings without a membership
        // row become missing and are given a chance by the forward fill below.
        py::object held = exposure.attr("reindex")(rows);
        const bool any_industry = py::len(exposure.attr("columns")) > 0;
        if (from_previous && any_industry && py::len(rows) > 0) {
            // The stocks of the first holding date take the first lookup date's memberships.
            py::object holding_dates = rows.attr("get_level_values")("date");
            // Counts the rows of the first holding date and copies as many leading rows by
            // position. With three stocks on that date, rows 0 to 2 of the exposures go to rows 0
            // to 2 of the holdings. This relies on the first date's rows standing in front and on
            // both frames listing the stocks in the same order.
            py::object n = holding_dates.attr("__eq__")(holding_dates[py::int_(0)]).attr("sum")();
            py::slice head(py::none(), n, py::none());
            // The values are passed as a bare array because their dates differ from the target's:
            // pandas would align a labelled frame by date and write missing values instead.
            held.attr("iloc")[head] = exposure.attr("iloc")[head].attr("to_numpy")();
        }
        // A stock with a membership on Monday and none on Tuesday keeps Monday's. Grouping by id
        // stops the fill from running from one stock into the next, and it needs each stock's rows
        // in date order. What lies before a stock's first membership stays missing.
        if (any_industry) held = held.attr("groupby")("level"_a = "order_book_id").attr("ffill")();
        // Comes after the fill, so that a stock is reported only when no earlier membership could
        // stand in.
        warn_unplaced(held, rows, standard, concerned_dates);

        // Weight times return is formed per stock before the industries come in. Two stocks of one
        // industry, 0.2 at 1% and 0.3 at 2%, give a weight of 0.5 and a weighted sum of 0.008,
        // hence a return of 1.6%. A stock without a return is skipped in the weighted sum but
        // still counts in the weight.
        py::object product = stock_weights * returns_on(stock_returns, stock_weights);
        weights =
            held.attr("mul")(stock_weights, "axis"_a = 0).attr("groupby")("level"_a = "date").attr("sum")();
        py::object weighted =
            held.attr("mul")(product, "axis"_a = 0).attr("groupby")("level"_a = "date").attr("sum")();
        // An industry with no weight on a date divides 0 by 0, which gives a missing value and
        // ends as 0 in sort_and_fill.
        returns = weighted / weights;
        weights = weights.attr("reindex")(concerned_dates);
        returns = returns.attr("reindex")(concerned_dates);
    }

    if (!others.empty()) {
        py::object cash = nb::asset_type(kModule, "CASH");
        py::list rest;
        bool cash_held = false;
        // Cash is taken out of the pool because it gets a column of its own; left in, its weight
        // would be counted twice.
        for (py::handle type : others) {
            if (nb::equals(type, cash))
                cash_held = true;
            else
                rest.append(type);
        }
        if (cash_held) m.attr("_try_fill_cash")(indv_day_weights, indv_day_returns, weights, returns);
        // Follows the cash column, so the columns read industries, cash, catch-all. An industry or
        // other column already named like the catch-all is merged by add_pool.
        auto [pool_weight, pool_return] =
            pool(indv_day_weights, indv_day_returns, rest, cl::ZeroWeight::kFloatingPoint);
        add_pool(weights, returns, pool_weight, pool_return);
    }
    sort_and_fill(weights, returns);
    for (const py::object* f : {&weights, &returns})
        f->attr("rename_axis")("columns"_a = "industry", "inplace"_a = true);
    return py::make_tuple(weights, returns);
}

// ---- by industry standard ----------------------------------------------------------

constexpr const char* classify_by_industry_doc = R"(按分类标准归类持仓的权重与收益

:param indv_day_weights: 持仓权重, index=['date', 'order_book_id', 'asset_type']
:param indv_day_returns: 持仓收益, index=['date', 'order_book_id', 'asset_type']
:param concerned_dates: 关注的日期
:param standard: sws | citics
:return: 标的行业收益暴露度, 标的行业收益, index=date, columns=industry
)";

// The standard itself is the one argument, None included.
[[noreturn]] void refuse_standard(const py::object& standard) {
    // The error is built as an object first, because the note with the supported standards has to
    // be attached to the instance before it is raised.
    py::object error = nb::builtin("NotImplementedError")(standard);
    error.attr("add_note")("Standards supported: " +
                           py::str(", ")
                               .attr("join")(nb::module_attr(kModule, "BrinsonStandard").attr("members")())
                               .cast<std::string>() +
                           ".");
    nb::raise_object(error);
}

// Picks the grouping for a standard; each branch calls it through the module with weights, returns
// and dates in that order. Two of the standards share the stock path and differ just in the
// standard passed on, and four go through instrument attributes with their own asset type and
// lookup.
py::object classified(const py::object& indv_day_weights, const py::object& indv_day_returns,
                      const py::object& concerned_dates, const py::object& standard) {
    py::module_ m = nb::module(kModule);
    // Each standard is read when its turn comes: the first match decides.
    auto is = [&](const char* member) {
        // Compared by value, so a plain text equal to the member selects the standard as well as
        // the member itself.
        return nb::equals(standard, m.attr("BrinsonStandard").attr(member));
    };
    if (is("SHENWAN") || is("ZHONGXIN"))
        return m.attr("_stock_industry")(indv_day_weights, indv_day_returns, concerned_dates, standard);
    if (is("TRANSACTION_TYPE"))
        return m.attr("classify_by_transaction_type")(indv_day_weights, indv_day_returns, concerned_dates);
    if (is("ASSET_CLASS"))
        return m.attr("_asset_class_industry")(indv_day_weights, indv_day_returns, concerned_dates);
    auto by_instruments = [&](const char* type, py::object class_fn) {
        // class_fn takes a list of ids and gives back a mapping from id to class. Lookups with
        // further parameters have to be narrowed to that shape, as the partial calls below do for
        // the bond sector level.
        return m.attr("_industry_from_instruments")(indv_day_weights, indv_day_returns, concerned_dates,
                                                    nb::asset_type(kModule, type), class_fn);
    };
    if (is("BOND_SECTOR1"))
        return by_instruments("BOND", m.attr("partial")(m.attr("get_bond_sector"), "level"_a = 1));
    if (is("BOND_SECTOR2"))
        return by_instruments("BOND", m.attr("partial")(m.attr("get_bond_sector"), "level"_a = 2));
    if (is("NATION_ECON")) return by_instruments("STOCK", m.attr("get_industry_for_nation"));
    if (is("FUTURES_VARIETIES")) return by_instruments("FUTURES", m.attr("get_industry_for_futures"));
    // Declared noreturn, so the function needs no return value on this path. It is also where a
    // standard ends up when the check at the entry did not run.
    refuse_standard(standard);
}

// Reads and checks the arguments, lets classified pick the grouping, then warns about holdings
// that earned nothing. The inner functions run their own checks when called directly, but not when
// they are reached from here.
py::object classify_by_industry(py::object indv_day_weights, py::object indv_day_returns,
                                py::object concerned_dates, py::object standard) {
    const nb::Door door("classify_by_industry");
    if (door.reads()) {
        // Read here for the grouping the standard picks, which reads nothing again.
        concerned_dates = read_holding_dates(indv_day_weights, indv_day_returns, concerned_dates,
                                             "indv_day_weights", "indv_day_returns");
        nb::require_text(standard, "standard");
        // The package's standards: the module's own are read one by one as the grouping is picked.
        const py::tuple standards = nb::module_attr("norvane.const", "BrinsonStandard").attr("members")();
        // Refused before the weights and returns are checked as numbers, so a wrong standard is
        // told ahead of faults in the holdings.
        if (standard.is_none() || !standards.contains(standard)) refuse_standard(standard);
        require_holdings(indv_day_weights, indv_day_returns, "indv_day_weights", "indv_day_returns");
        indv_day_weights = nb::refuse_unusable_weights(indv_day_weights, "indv_day_weights");
        indv_day_returns = nb::require_numbers(indv_day_returns, "indv_day_returns", nb::NaN::missing);
        nb::refuse_repeated_rows(indv_day_returns, "indv_day_returns");
    }
    // Stands outside the check of door.reads(), so these run for a nested call as well as for a
    // direct one.
    const nb::InputChecks checks("classify_by_industry");
    checks.weights(indv_day_weights, "indv_day_weights");
    checks.returns(indv_day_returns, "indv_day_returns");
    const nb::DataScope scope("classify_by_industry",
                              holding_arguments("indv_day_weights", "indv_day_returns"));
    py::object result = classified(indv_day_weights, indv_day_returns, concerned_dates, standard);
    warn_unheld(indv_day_weights, indv_day_returns, concerned_dates, "classify_by_industry",
                "indv_day_weights", "indv_day_returns");
    // The classes' frames stand on the requested dates, read as dates.
    if (py::isinstance<py::tuple>(result) && py::len(result) == 2)
        checks.shifted_dating(indv_day_weights, "indv_day_weights",
                              py::getattr(result[py::int_(0)], "index", py::none()));
    return result;
}

// ---- by asset class ----------------------------------------------------------------

py::tuple _asset_class_industry(py::object weights, py::object returns, py::object dates) {
    // Classifies each distinct pair of asset type and id once and spreads the result over the
    // rows. A bond held on 250 days thus costs one lookup, which matters because get_asset_class
    // may have to ask the data client.
    const nb::Door door("_asset_class_industry");
    if (door.reads()) {
        // Their levels are checked entry by entry below.
        require_series_pair(weights, returns, "weights", "returns");
        dates = nb::as_dates(dates, "dates");
        require_triples(weights.attr("index"));
    }
    warn_unknown_kinds(weights, "_asset_class_industry", "weights");
    py::object index = weights.attr("index");
    py::module_ m = nb::module(kModule);
    // Each row counts in the class of its own (asset type, id) pair: an id held
    // under two asset types of different classes is not counted twice.
    nb::Labels labels;
    // Stays empty when there are no rows. The label count is then 0 too, and the result is a pair
    // of frames on the requested dates without a column.
    std::vector<std::int32_t> classes;
    // pandas cannot factorize an empty MultiIndex: no rows, no pairs.
    if (py::len(index) > 0) {
        // Type and id are taken by position, type first, in the order get_asset_class expects its
        // arguments. by_date still needs a level named "date", so naming the levels is not
        // optional.
        py::object pairs = nb::pd()
                               .attr("MultiIndex")
                               .attr("from_arrays")(py::make_tuple(index.attr("get_level_values")(2),
                                                                   index.attr("get_level_values")(1)));
        nb::Factorized pair_codes = nb::factorize(pairs, false);
        py::object lookup = m.attr("get_asset_class");
        std::vector<std::int32_t> class_of_pair;
        // Goes through the distinct pairs in the order of their codes, so that entry k is the
        // class of pair k. If the pairs of the rows are coded 0, 1, 0 and these pairs have classes
        // 2 and 0, the rows get 2, 0, 2.
        for (py::handle pair : pair_codes.uniques)
            class_of_pair.push_back(labels.code(lookup(pair[py::int_(0)], pair[py::int_(1)])));
        classes = cl::classes_of_rows(pair_codes.codes, class_of_pair);
    }

    const DateGrid g = by_date(weights, returns, classes, labels.size());
    py::object columns = labels.index();
    // Both frames take their columns from the same labels, so a class stands at the same place in
    // weights and returns. Requested dates without holdings come in as missing rows, filled below.
    py::object w = nb::frame(g.sums.weight, g.dates, columns).attr("reindex")(dates);
    py::object r = nb::frame(cl::mean_returns(g.sums, cl::ZeroWeight::kZeroReturn), g.dates, columns)
                       .attr("reindex")(dates);
    sort_and_fill(w, r);
    return py::make_tuple(w, r);
}

// ---- by instrument attribute ---------------------------------------------------------

py::tuple _industry_from_instruments(py::object weights, py::object returns, py::object dates,
                                     py::object asset_type, py::object class_fn) {
    // Classifies the holdings of one asset type by an attribute of their instruments. Cash becomes
    // its own column, and the remaining kinds are pooled under the catch-all, as in
    // _stock_industry.
    const nb::Door door("_industry_from_instruments");
    if (door.reads()) {
        require_holdings(weights, returns, "weights", "returns");
        dates = nb::as_dates(dates, "dates");
    }
    warn_unknown_kinds(weights, "_industry_from_instruments", "weights");
    py::list kinds =
        weights.attr("index").attr("get_level_values")("asset_type").attr("unique")().attr("tolist")();
    py::list rest;
    bool held = false;
    for (py::handle kind : kinds) {
        if (nb::equals(kind, asset_type))
            held = true;
        else
            rest.append(kind);
    }

    py::object w, r;
    if (held) {
        py::object kind_weights = weights.attr("xs")(asset_type, "level"_a = "asset_type");
        py::object kind_returns = returns.attr("xs")(asset_type, "level"_a = "asset_type");
        nb::Factorized ids =
            nb::factorize(kind_weights.attr("index").attr("get_level_values")("order_book_id"), false);
        // Asked once for the distinct ids together, not per row, so the lookup can use a single
        // request where it has one, as get_bond_sector does.
        py::object mapping = class_fn(ids.uniques.attr("tolist")());
        nb::Labels labels;
        py::dict class_of_id;
        // The order of the mapping decides the order of the classes, as a class gets its code when
        // it is first met.
        for (py::handle item : mapping.attr("items")())
            class_of_id[item[py::int_(0)]] = py::int_(labels.code(item[py::int_(1)]));
        std::vector<std::int32_t> class_of_key;
        // Walks the distinct ids in code order, so that the codes of the rows can index the
        // result. An id the mapping leaves out gets kNoClass, as there is no label for it.
        for (py::handle id : ids.uniques) {
            py::object c = class_of_id.attr("get")(id);
            class_of_key.push_back(c.is_none() ? cl::kNoClass : c.cast<std::int32_t>());
        }
        const std::vector<std::int32_t> classes = cl::classes_of_rows(ids.codes, class_of_key);
        const DateGrid g = by_date(kind_weights, kind_returns, classes, labels.size());
        py::object columns = labels.index();
        w = nb::frame(g.sums.weight, g.dates, columns).attr("reindex")(dates);
        r = nb::frame(cl::mean_returns(g.sums, cl::ZeroWeight::kZeroReturn), g.dates, columns)
                .attr("reindex")(dates);
    } else {
        w = empty_frame(dates);
        r = empty_frame(dates);
    }

    if (!rest.empty()) {
        // From here on the steps mirror the end of _stock_industry: cash first, then the pool,
        // which merges into a class already carrying the catch-all label.
        py::object cash = nb::module_attr(kModule, "AssetType").attr("CASH");
        py::list pooled;
        bool cash_held = false;
        for (py::handle kind : rest) {
            if (nb::equals(kind, cash))
                cash_held = true;
            else
                pooled.append(kind);
        }
        if (cash_held) nb::module_attr(kModule, "_try_fill_cash")(weights, returns, w, r);
        auto [pool_weight, pool_return] = pool(weights, returns, pooled, cl::ZeroWeight::kZeroReturn);
        add_pool(w, r, pool_weight, pool_return);
    }
    sort_and_fill(w, r);
    // Weights that offset to 0 (cash, or a class merged with the pool) return 0, not an infinity.
    if (py::len(w.attr("columns")) > 0) {
        // Must follow sort_and_fill: the mask is a bare array applied by position, so both frames
        // need the same row order, and missing weights have to be 0 already to be caught. Example:
        // a class of 0.1 merged with a pool of -0.1 leaves a weight of 0 and an infinite return
        // where the weighted sum is not 0.
        py::object offset = w.attr("to_numpy")().attr("__eq__")(0.0);
        r.attr("__setitem__")(offset, 0.0);
    }
    return py::make_tuple(w, r);
}

// ---- per-instrument lookups ------------------------------------------------------

py::object asset_type_2_transaction_type(py::object asset_type) {
    // A type outside the table gets the catch-all label and raises nothing, so one odd holding
    // cannot stop a grouping.
    const nb::Door door("asset_type_2_transaction_type");
    if (door.reads()) nb::require_text(asset_type, "asset_type");
    py::module_ m = nb::module(kModule);
    return m.attr("ASSET_TRANSACTION_TYPE_MAP").attr("get")(asset_type, m.attr("INDUSTRY_DEFAULT"));
}

// Three steps: a fixed class by asset type, then a class by product for futures or by fund type
// for public funds, and for options a class by their underlying. Whatever cannot be settled, such
// as an id the client does not know, falls under the catch-all.
py::object get_asset_class(py::object asset_type, py::object order_book_id) {
    const nb::Door door("get_asset_class");
    py::module_ m = nb::module(kModule);
    py::object other = m.attr("INDUSTRY_DEFAULT");
    py::object by_type = m.attr("ASSET_CLASS_MAP");
    // Decides before the branches below, which saves the client request. A type added to this
    // table is therefore no longer looked at by instrument: with FUTURES in it, commodity and bond
    // futures would share one class.
    if (contains(by_type, asset_type)) return by_type[asset_type];
    py::object types = m.attr("AssetType");
    if (nb::equals(asset_type, types.attr("FUTURES"))) {
        py::object future = nb::ask("instruments", order_book_id);
        if (future.is_none()) return other;
        // A future without a product attribute yields None, which is not in the table, and so ends
        // under the catch-all.
        py::object product = attr_or(future, "product", py::none());
        py::object by_product = m.attr("FUTURE_PRODUCT_ASSET_CLASS_MAP");
        return contains(by_product, product) ? py::object(by_product[product]) : other;
    }
    if (nb::equals(asset_type, types.attr("PUBLIC_FUND"))) {
        py::object fund = nb::ask("fund.instruments", order_book_id);
        if (fund.is_none()) return other;
        py::object fund_type = fund.attr("type");
        py::object by_fund_type = m.attr("FUND_TYPE_ASSET_CLASS_MAP");
        return contains(by_fund_type, fund_type) ? py::object(by_fund_type[fund_type]) : other;
    }
    if (nb::equals(asset_type, types.attr("OPTION"))) {
        py::object option = nb::ask("instruments", order_book_id);
        if (option.is_none()) return other;
        py::object underlying_id = option.attr("underlying_order_book_id");
        // None and an empty text both mean that the option has no underlying to look up.
        if (!nb::truthy(underlying_id)) return other;
        py::object underlying = nb::ask("instruments", underlying_id);
        if (underlying.is_none()) return other;
        // What is not an option on a future counts as an equity derivative, for example an option
        // on a fund.
        if (!nb::equals(underlying.attr("type"), py::str("Future")))
            return m.attr("AssetClass").attr("EQUITY_DERIVATIVES");
        // An option on a commodity future takes the class of that future. The call goes through
        // the futures branch, which does not call back, so the recursion ends after one step.
        return m.attr("get_asset_class")(types.attr("FUTURES"), underlying_id);
    }
    return other;
}

// Industry name of an instrument of the wanted type. The type is compared because the same id list
// may hold other instruments: a future asked under "CS" gives the catch-all, even if it carries an
// industry name of its own.
py::object industry_of(py::object order_book_id, const char* type_code) {
    py::module_ m = nb::module(kModule);
    py::object other = m.attr("INDUSTRY_DEFAULT");
    py::object instrument = nb::ask("instruments", order_book_id);
    if (instrument.is_none()) return other;
    if (!nb::equals(instrument.attr("type"), py::str(type_code))) return other;
    return attr_or(instrument, "industry_name", other);
}

py::object _get_industry_for_nation(py::object order_book_id) {
    const nb::Door door("_get_industry_for_nation");
    return industry_of(order_book_id, "CS");
}

py::object _get_industry_for_futures(py::object order_book_id) {
    const nb::Door door("_get_industry_for_futures");
    return industry_of(order_book_id, "Future");
}

// Builds the mapping the instrument grouping expects, with one lookup per listed id. The lookup is
// passed as a name and fetched from the module. A repeated id is asked again but keeps a single
// entry.
py::dict industries(py::object order_book_ids, const char* entry, const char* single) {
    const nb::Door door(entry);
    if (door.reads()) nb::require_ids(order_book_ids, "order_book_ids");
    py::object lookup = nb::module_attr(kModule, single);
    py::dict out;
    for (py::handle id : py::iter(order_book_ids)) out[id] = lookup(id);
    return out;
}

py::dict get_industry_for_nation(py::object order_book_ids) {
    return industries(order_book_ids, "get_industry_for_nation", "_get_industry_for_nation");
}

py::dict get_industry_for_futures(py::object order_book_ids) {
    return industries(order_book_ids, "get_industry_for_futures", "_get_industry_for_futures");
}

// Fetches the sectors of the bonds in one request and answers for each id given, known to the
// client or not.
py::dict get_bond_sector(py::object order_book_ids, py::object level) {
    const nb::Door door("get_bond_sector");
    if (door.reads()) nb::require_ids(order_book_ids, "order_book_ids");
    py::module_ m = nb::module(kModule);
    py::object other = m.attr("INDUSTRY_DEFAULT");
    py::dict out;
    // Filled in advance, so ids the client leaves out of its answer keep the catch-all, and a None
    // answer can return this mapping directly. The ids are run through here and then passed on, so
    // they must allow being iterated more than once.
    for (py::handle id : py::iter(order_book_ids)) out[id] = other;
    // Level 1 is tested by value; another value takes the level-2 path.
    const bool first_level = nb::equals(level, py::int_(1));
    py::list fields;
    fields.append("sector1");
    if (!first_level) fields.append("sector2");
    py::object info = m.attr("lumeport").attr("bond").attr("get_basic_info")(order_book_ids, fields);
    if (info.is_none()) return out;
    py::object sectors;
    if (first_level) {
        sectors = info[py::str("sector1")];
    } else {
        // A bond without a level-2 sector takes its level-1 sector, in the frame itself.
        py::object second = info[py::str("sector2")];
        // Level 1 is requested along with level 2 for this step: a bond with a level-1 sector but
        // no level-2 sector gets the former, and a bond with neither stays missing until the next
        // step gives it the catch-all.
        info[py::str("sector2")] =
            nb::np().attr("where")(second.attr("isna")(), info[py::str("sector1")], second);
        sectors = info[py::str("sector2")];
    }
    // A bond listed without a sector falls under the catch-all, never under a missing label.
    sectors = sectors.attr("where")(sectors.attr("notna")(), other);
    // Overwrites the prefilled entries by bond id. The order of the mapping stays that of the ids
    // as given, since replacing a value does not move its key in a dict.
    for (py::handle item : sectors.attr("items")()) out[item[py::int_(0)]] = item[py::int_(1)];
    return out;
}

// ---- vocabularies ------------------------------------------------------------------

using Members = std::initializer_list<std::pair<const char*, const char*>>;

// A plain class holding its members as class attributes, in order.
py::object vocabulary(const py::module_& m, const char* name, Members members) {
    // The module name is set by hand because type() would otherwise take it from the Python frame
    // running at import. The members are plain texts, so they compare equal to the same text from
    // elsewhere and can be used as dict keys.
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    for (const auto& [member, value] : members) ns[member] = py::str(value);
    return py::module_::import("builtins").attr("type")(name, py::tuple(), ns);
}

// Turns the entries into a dict in their order; of two entries with an equal key the later one
// would win.
py::dict table(std::initializer_list<std::pair<py::object, py::object>> entries) {
    py::dict out;
    for (const auto& [key, value] : entries) out[key] = value;
    return out;
}

}  // namespace

PYBIND11_MODULE(classification, m) {
    py::options options;
    // The signature line is written in front of the docstrings by the bridge, so pybind11 must not
    // add its own.
    options.disable_function_signatures();
    // Comes before the first function is registered, so that the array helpers are ready by the
    // time a grouping can be called.
    nb::load_numpy_api();

    // Names the functions fetch from the module when they run, such as partial, lumeport,
    // tradedays and sectorbook, have to be attributes of it. Removing one that looks idle here
    // breaks the call that reads it, not the import.
    m.attr("defaultdict") = py::module_::import("collections").attr("defaultdict");
    m.attr("partial") = py::module_::import("functools").attr("partial");
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    py::module_ consts = py::module_::import("norvane.const");
    py::object types = consts.attr("AssetType");
    m.attr("AssetType") = types;
    m.attr("BrinsonStandard") = consts.attr("BrinsonStandard");
    m.attr("tradedays") = py::module_::import("norvane.marketdata.tradedays");
    m.attr("sectorbook") = py::module_::import("norvane.marketdata.sectorbook");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");

    // The one catch-all label. The groupings and lookups read it from here, so their columns meet
    // under the same name and add_pool can recognise a class that already carries it.
    m.attr("INDUSTRY_DEFAULT") = py::str("其他");

    nb::def(m, "get_asset_cn_name", &get_asset_cn_name, doc::get_asset_cn_name, py::arg("asset_type"));
    nb::def(m, "_compute", &_compute, "", py::arg("holding_weights"), py::arg("holding_returns"),
            py::arg("asset_type"));
    nb::def(m, "_class_by_asset_type", &_class_by_asset_type, "", py::arg("shift_daily_weights"),
            py::arg("daily_returns"), py::arg("assets"), py::arg("asset_type_getter"));
    nb::def(m, "classify_by_asset_type", &classify_by_asset_type, doc::classify_by_asset_type,
            py::arg("shift_daily_weights"), py::arg("daily_returns"), py::arg("concerned_dates"));
    nb::def(m, "classify_by_transaction_type", &classify_by_transaction_type,
            doc::classify_by_transaction_type, py::arg("indv_day_weights"), py::arg("indv_day_returns"),
            py::arg("concerned_dates"));
    nb::def(m, "_try_fill_cash", &_try_fill_cash, "", py::arg("indv_day_weights"),
            py::arg("indv_day_returns"), py::arg("industry_weights"), py::arg("industry_returns"));
    nb::def(m, "_stock_industry", &_stock_industry, "", py::arg("indv_day_weights"),
            py::arg("indv_day_returns"), py::arg("concerned_dates"), py::arg("standard"));
    nb::def(m, "classify_by_industry", &classify_by_industry,
            std::string(classify_by_industry_doc) + doc::classify_by_industry, py::arg("indv_day_weights"),
            py::arg("indv_day_returns"), py::arg("concerned_dates"), py::arg("standard"));
    nb::def(m, "_asset_class_industry", &_asset_class_industry, "", py::arg("weights"), py::arg("returns"),
            py::arg("dates"));
    nb::def(m, "_industry_from_instruments", &_industry_from_instruments, "", py::arg("weights"),
            py::arg("returns"), py::arg("dates"), py::arg("asset_type"), py::arg("class_fn"));

    // The vocabularies come before the tables that use them, since the lambdas below fetch their
    // members at once. The values, not the member names, are what appears as column labels.
    py::object transaction = vocabulary(m, "TransactionType",
                                        {{"STOCK", "股票"},
                                         {"FUTURES", "期货"},
                                         {"FUND", "基金"},
                                         {"BOND", "债券"},
                                         {"INDEX", "指数"},
                                         {"CASH", "现金"},
                                         {"OPTION", "期权"}});
    transaction.attr("__doc__") = doc::TransactionType;
    m.attr("TransactionType") = transaction;
    py::object asset_class = vocabulary(m, "AssetClass",
                                        {{"FIXED_INCOME", "固收类"},
                                         {"FIXED_INCOME_DERIVATIVES", "固收类衍生品"},
                                         {"EQUITY", "权益类"},
                                         {"EQUITY_DERIVATIVES", "权益类衍生品"},
                                         {"COMMODITY_DERIVATIVES", "商品类衍生品"},
                                         {"CASH_EQUIVALENTS", "现金类"}});
    asset_class.attr("__doc__") = doc::AssetClass;
    m.attr("AssetClass") = asset_class;

    auto type = [&](const char* member) { return types.attr(member); };
    auto tt = [&](const char* member) { return transaction.attr(member); };
    auto ac = [&](const char* member) { return asset_class.attr(member); };
    // Keys and values are taken at import, so changing a vocabulary later leaves this table as it
    // was. PUBLIC_FUND joins FUND, CONVERTIBLE joins BOND and HK_STOCK joins STOCK; their holdings
    // are merged into one weight-averaged column.
    m.attr("ASSET_TRANSACTION_TYPE_MAP") = table({
        {type("STOCK"), tt("STOCK")},
        {type("FUND"), tt("FUND")},
        {type("FUTURES"), tt("FUTURES")},
        {type("BOND"), tt("BOND")},
        {type("INDEX"), tt("INDEX")},
        {type("PUBLIC_FUND"), tt("FUND")},
        {type("CASH"), tt("CASH")},
        {type("CONVERTIBLE"), tt("BOND")},
        {type("HK_STOCK"), tt("STOCK")},
    });
    nb::def(m, "asset_type_2_transaction_type", &asset_type_2_transaction_type,
            doc::asset_type_2_transaction_type, py::arg("asset_type"), py::pos_only());
    // FUTURES and PUBLIC_FUND are not listed, because an entry would end get_asset_class before it
    // asks for the product or the fund type.
    m.attr("ASSET_CLASS_MAP") = table({
        {type("STOCK"), ac("EQUITY")},
        {type("FUND"), ac("EQUITY")},
        {type("BOND"), ac("FIXED_INCOME")},
        {type("INDEX"), ac("EQUITY")},
        {type("CASH"), ac("CASH_EQUIVALENTS")},
        {type("CONVERTIBLE"), ac("FIXED_INCOME")},
        {type("HK_STOCK"), ac("EQUITY")},
    });

    // The data client's own codes: each value is its member's name.
    py::object product =
        vocabulary(m, "FutureProductType",
                   {{"Government", "Government"}, {"Index", "Index"}, {"Commodity", "Commodity"}});
    product.attr("__doc__") = doc::FutureProductType;
    m.attr("FutureProductType") = product;
    py::object fund = vocabulary(m, "FundType",
                                 {{"Bond", "Bond"},
                                  {"Stock", "Stock"},
                                  {"Hybrid", "Hybrid"},
                                  {"Money", "Money"},
                                  {"ShortBond", "ShortBond"},
                                  {"StockIndex", "StockIndex"},
                                  {"BondIndex", "BondIndex"},
                                  {"Related", "Related"},
                                  {"QDII", "QDII"},
                                  {"Other", "Other"}});
    fund.attr("__doc__") = doc::FundType;
    m.attr("FundType") = fund;
    auto fp = [&](const char* member) { return product.attr(member); };
    auto ft = [&](const char* member) { return fund.attr(member); };
    // Keyed by the product text the client gives for a future. A product outside these three falls
    // under the catch-all.
    m.attr("FUTURE_PRODUCT_ASSET_CLASS_MAP") = table({
        {fp("Commodity"), ac("COMMODITY_DERIVATIVES")},
        {fp("Index"), ac("EQUITY_DERIVATIVES")},
        {fp("Government"), ac("FIXED_INCOME_DERIVATIVES")},
    });
    // Several fund types share a class, so a hybrid fund and a stock fund add to the same equity
    // column. "Other" is an entry of its own and counts as equity; the catch-all is for fund types
    // that are not listed.
    m.attr("FUND_TYPE_ASSET_CLASS_MAP") = table({
        {ft("Bond"), ac("FIXED_INCOME")},
        {ft("Stock"), ac("EQUITY")},
        {ft("Hybrid"), ac("EQUITY")},
        {ft("Money"), ac("CASH_EQUIVALENTS")},
        {ft("ShortBond"), ac("FIXED_INCOME")},
        {ft("StockIndex"), ac("EQUITY")},
        {ft("BondIndex"), ac("FIXED_INCOME")},
        {ft("Related"), ac("EQUITY")},
        {ft("QDII"), ac("EQUITY")},
        {ft("Other"), ac("EQUITY")},
    });

    nb::def(m, "get_asset_class", &get_asset_class, doc::get_asset_class, py::arg("asset_type"),
            py::arg("order_book_id"));
    nb::def(m, "_get_industry_for_nation", &_get_industry_for_nation, "", py::arg("order_book_id"),
            py::pos_only());
    nb::def(m, "_get_industry_for_futures", &_get_industry_for_futures, "", py::arg("order_book_id"),
            py::pos_only());
    nb::def(m, "get_industry_for_nation", &get_industry_for_nation, doc::get_industry_for_nation,
            py::arg("order_book_ids"), py::pos_only());
    nb::def(m, "get_industry_for_futures", &get_industry_for_futures, doc::get_industry_for_futures,
            py::arg("order_book_ids"), py::pos_only());
    // Level 1 is the default for direct calls, while the two bond standards pass their level
    // explicitly.
    nb::def(m, "get_bond_sector", &get_bond_sector, doc::get_bond_sector, py::arg("order_book_ids"),
            py::arg("level") = 1);
}
