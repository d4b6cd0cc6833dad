// The portfolio side of one analysis run: the check of a benchmark description,
// the virtual holdings (each asset's weight at the close of T-1 beside its
// return of T), the Fundview that bundles them with the benchmark's series, and
// its per-run memo in the analysis context.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/labels.hpp"
#include "core/time/days.hpp"
#include "core/time/shift.hpp"
#include "fundview_doc.hpp"

namespace nb = norvane::bridge;
namespace lb = norvane::core::labels;
namespace py = pybind11;
namespace doc = fundview_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kWeightSumError = "混合指数基准权重之和不为100%";
// An absolute bound on the distance from 1, with weights as fractions: a sum of 1.0005 passes and
// a sum of 0.99 is refused.
constexpr double kWeightSumTolerance = 0.001;
// One fixed key for the whole context, not derived from the arguments, so a context holds at most
// one Fundview under it.
constexpr const char* kMemoKey = "fundview";
constexpr const char* kHoldingLevels = "'date', 'order_book_id', 'asset_type'";
constexpr const char* kMissingReturn = "没有日收益率: ";
// The module's names are read on every call, as Python reads its globals: tests
// replace them on the module.
constexpr const char* kModule = "norvane.analysis.fundview";

// ---- holdings index ------------------------------------------------------------

// The values of a level that some row carries, in level order.
py::object occurring_values(const py::object& index, py::ssize_t level) {
    // A pandas MultiIndex level can keep labels that no row uses any more, for example after
    // slicing, so the codes decide which labels count. With labels [d1, d2, d3] and codes [0, 2,
    // 2], positions 0 and 2 are taken and d2 is dropped.
    py::object values = nb::level_labels(index, level);
    const std::vector<std::uint8_t> seen = lb::occurring(nb::level_codes(index, level), py::len(values));
    std::vector<std::int64_t> at;
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i]) at.push_back(static_cast<std::int64_t>(i));
    // Level order need not be sorted order; a caller that needs dates in time order sorts the
    // result itself.
    return values.attr("take")(nb::int64_array(at));
}

// The stamps are nanoseconds since the epoch, so the cast reinterprets the integers without
// scaling: 86400000000000 becomes 1970-01-02.
py::object dates_of(const std::vector<std::int64_t>& stamps, py::handle name) {
    py::object ns = nb::int64_array(stamps).attr("astype")("datetime64[ns]");
    return nb::pd().attr("DatetimeIndex")(ns, "name"_a = name);
}

// ---- virtual holdings ------------------------------------------------------------

[[noreturn]] void missing_return(const py::object& index, py::ssize_t date_level, py::ssize_t id_level,
                                 std::size_t row) {
    // `row` is a position, not a label: indexing the MultiIndex with it gives the row's tuple of
    // labels, from which the level positions pick the date and the id.
    py::object label = index[py::int_(row)];
    py::object day = nb::timestamp(label[py::int_(date_level)]).attr("strftime")("%Y-%m-%d");
    const std::string id = py::str(label[py::int_(id_level)]);
    // Only the public funds' getter leaves an id out.
    nb::raise_builtin(PyExc_KeyError,
                      std::string(kMissingReturn) + id + " " + day.cast<std::string>() +
                          " (its return getter leaves " + id +
                          " out: a public fund the client's fund list does not hold, or holds "
                          "twice with listings that differ, or without any value)");
}

// Refused under the caller's own name before anything is computed from it: a
// missing date, and one whose midnight no stamp reaches.
void refuse_unreadable_dates(const py::object& holdings, const char* name) {
    py::object index = holdings.attr("index");
    const py::ssize_t level = nb::level_position(index, "date", kHoldingLevels);
    // A missing date has no label of its own in the level: its rows carry code -1.
    const std::vector<std::int64_t> date_codes = nb::level_codes(index, level);
    nb::require(std::find(date_codes.begin(), date_codes.end(), -1) == date_codes.end(), PyExc_ValueError,
                std::string("Argument '") + name + "' holds a missing date (NaT)");
    // Labels of another kind (numbers, texts) are the date reader's to refuse, as such.
    py::object labels = nb::level_labels(index, level);
    // Called for its refusal alone; the day numbers it returns are dropped.
    if (py::isinstance(labels, nb::pd().attr("DatetimeIndex"))) nb::day_numbers(labels, name);
}

// Of the cells a getter had no data for, those held at a weight other than 0,
// reported on to the caller that gathers them (prepare_virtual_holding).
void report_held(const std::vector<nb::DataGap>& gaps, const py::object& weights, const py::object& ids_level,
                 const std::vector<std::int64_t>& id_codes, const std::vector<std::int64_t>& moved,
                 const std::vector<std::int64_t>& date_codes) {
    // No gaps is the cheap way out, before the weights are walked.
    if (gaps.empty()) return;
    const nb::DoubleArray w = nb::as_doubles(weights);
    // Built once as a set, so that each cell of each gap below costs one lookup instead of a pass
    // over the holdings.
    std::set<std::pair<std::int64_t, std::int64_t>> held;  // (id code, day)
    for (std::size_t k = 0; k < id_codes.size(); ++k) {
        const double x = w.data()[k];
        // A weight of 0 or NaN puts no money on the missing return, and a negative code means the
        // row lacks that label, so neither makes a cell worth telling.
        if (x == 0.0 || std::isnan(x) || id_codes[k] < 0 || date_codes[k] < 0) continue;
        // Date codes point into the level whose labels were moved, so this is the day the return
        // is for, not the day the weight was taken.
        const std::int64_t stamp = moved[static_cast<std::size_t>(date_codes[k])];
        if (stamp == nb::kNoStamp) continue;
        // Gaps are kept by day number while the level holds nanoseconds; both sides must use the
        // same unit for the lookup to match.
        held.emplace(id_codes[k], norvane::core::time::day_of_nanos(stamp));
    }
    for (const nb::DataGap& gap : gaps) {
        // Translates the gap's own id positions into the holdings' id codes. An id not held gets
        // -1, which `held` never contains, so its cells drop out by themselves.
        const std::vector<std::int64_t> code = nb::int64s(ids_level.attr("get_indexer")(gap.ids));
        // The market's gaps are the holdings'; the special returns' are the caller's returns.
        const bool given = gap.role == nb::DataRole::returns;
        // A gap is narrowed to its held cells before it is passed on. A gap of role `returns`
        // keeps the argument name it came with; other gaps are charged to 'daily_weights', as the
        // holdings are what asked for them.
        nb::report(gap.kept(
            [&](std::size_t id, std::int64_t day) {
                return held.contains({code[id], day});
            },
            "prepare_virtual_holding", given ? gap.argument : "daily_weights",
            given ? nb::DataRole::returns : nb::DataRole::holdings));
    }
}

// Moves the weights of one group of asset types to the date whose return they earn, asks the
// getter for a frame of dates by ids, and picks one cell per holding. Both results carry the same
// index, so callers can multiply or divide them row by row. A weight of Thursday in a portfolio
// also held on Friday comes back dated Friday.
py::tuple _compute_by_asset_type(py::object indv_day_holdings, py::object asset_types,
                                 py::object daily_return_getter) {
    const nb::Door door("_compute_by_asset_type");
    // A series without one of the levels is a KeyError further on.
    if (door.reads()) nb::require_series(indv_day_holdings, "indv_day_holdings");
    py::object pd = nb::pd();
    py::object index = indv_day_holdings.attr("index");
    const py::ssize_t date_level = nb::level_position(index, "date", kHoldingLevels);
    const py::ssize_t id_level = nb::level_position(index, "order_book_id", kHoldingLevels);
    const py::ssize_t type_level = nb::level_position(index, "asset_type", kHoldingLevels);
    if (door.reads()) refuse_unreadable_dates(indv_day_holdings, "indv_day_holdings");

    py::list wanted_types;
    // A single type may come as a plain str; turning that into a list would split it into
    // characters, and no type would match.
    if (PyUnicode_Check(asset_types.ptr()))
        wanted_types.append(asset_types);
    else
        wanted_types = py::list(asset_types);
    py::object types = nb::level_labels(index, type_level);
    std::vector<std::uint8_t> wanted(py::len(types));
    // Membership is decided once per label of the level, not once per row. With three labels of
    // which the second is wanted, the flags are 0, 1, 0 and the rows of code 1 are taken.
    for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i] = wanted_types.contains(types[py::int_(i)]);
    const std::vector<std::int64_t> rows = lb::rows_with_codes(nb::level_codes(index, type_level), wanted);
    // The pair of None tells prepare_virtual_holding that the group is not held. It is returned
    // before the getter runs, so no data is asked for a group without rows.
    if (rows.empty()) return py::make_tuple(py::none(), py::none());

    // Dates move by position over the portfolio's own dates, not the group's: a
    // group absent on some days must not carry a weight past the next date.
    std::vector<std::int64_t> portfolio_days =
        nb::stamps_of(occurring_values(index, date_level), nb::NaT::refused, "indv_day_holdings");
    // moved_by_position pairs the n-th portfolio day with the n-th shifted day, so the days must
    // be in time order before they are shifted.
    std::sort(portfolio_days.begin(), portfolio_days.end());
    // The shifting function is given each portfolio day once, in order, and a result holding a
    // missing date is refused rather than carried into the index.
    const std::vector<std::int64_t> shifted_days = nb::stamps_of(
        nb::module_attr(kModule, "shift1_by_trading_date")(dates_of(portfolio_days, py::none())),
        nb::NaT::refused, "shifted dates");

    // `take` returns a new Series, so the index assigned to it further down leaves the caller's
    // series as it was.
    py::object weights = indv_day_holdings.attr("take")(nb::int64_array(rows));
    // Without this the levels would still list the ids and dates of other groups, and the getter
    // would be asked for them too. It also renumbers the codes, so from here on codes must be read
    // from `group`, not from `index`.
    py::object group = weights.attr("index").attr("remove_unused_levels")();
    py::object own_dates = nb::level_labels(group, date_level);
    // With portfolio days Monday, Tuesday and Wednesday and a group held on Monday and Wednesday,
    // Monday's weight moves to Tuesday, although the group has no row there; the group's own dates
    // alone would have sent it to Wednesday.
    const std::vector<std::int64_t> moved = norvane::core::time::moved_by_position(
        portfolio_days, shifted_days, nb::stamps_of(own_dates, nb::NaT::refused, "indv_day_holdings"),
        nb::kNoStamp);
    py::object moved_dates = dates_of(moved, own_dates.attr("name"));
    // Replacing the labels of the level re-dates every row at once. The codes stay as they are,
    // which is why `moved` must keep the order of `own_dates`.
    group = group.attr("set_levels")(moved_dates, "level"_a = date_level);
    weights.attr("index") = group;

    py::object ids_level = nb::level_labels(group, id_level);
    const std::vector<std::int64_t> id_codes = nb::level_codes(group, id_level);
    // The getter receives the ids in the order the rows first name them, not in level order. The
    // columns are looked up by id below, so the getter's own order does not matter.
    py::list order_book_ids =
        ids_level.attr("take")(nb::int64_array(lb::first_appearance(id_codes, py::len(ids_level))))
            .attr("tolist")();
    // A sorted copy for the getter. `moved_dates` itself keeps level order, because the date codes
    // used below index into it.
    py::object dates = moved_dates.attr("sort_values")().attr("rename")("date");
    // Must stand before the getter call and be closed right after it, so that the gaps gathered
    // are those of this one call.
    nb::DataGaps getter_gaps;
    py::object frame = daily_return_getter(order_book_ids, dates);
    const std::vector<nb::DataGap> gaps = getter_gaps.close();

    const nb::DoubleArray values = nb::as_doubles(frame);
    // An answer that is not two-dimensional counts as 0 rows by 0 columns, so its shape is never
    // read past its dimensions.
    const std::size_t n_rows = values.ndim() == 2 ? static_cast<std::size_t>(values.shape(0)) : 0;
    const std::size_t n_cols = values.ndim() == 2 ? static_cast<std::size_t>(values.shape(1)) : 0;
    // For each holding, its date code leads through the first indexer to a frame row and its id
    // code through the second to a column. The two indexers follow level order, so the frame may
    // list its dates and ids in any order.
    const lb::Gathered got =
        lb::gather(norvane::core::Panel<const double>::row_major(values.data(), n_rows, n_cols),
                   nb::int64s(frame.attr("index").attr("get_indexer")(moved_dates)),
                   nb::int64s(frame.attr("columns").attr("get_indexer")(ids_level)),
                   nb::level_codes(group, date_level), id_codes);
    // A cell the frame does not have at all stops the run here; a cell that is there but empty
    // goes the milder way of the gaps reported next.
    if (got.miss) missing_return(group, date_level, id_level, *got.miss);
    report_held(gaps, weights, ids_level, id_codes, moved, nb::level_codes(group, date_level));

    return py::make_tuple(weights, nb::series(got.values, group, py::str("return")));
}

// Cells of the types without a getter of their own that the caller's special
// returns leave empty: they read 0.0. The ids `told` (of types no AssetType
// member: said already) are not told again.
void report_unreturned(const py::object& wide, const py::object& told) {
    // Read before the empty cells are filled, so NaN still marks a cell for which the caller gave
    // nothing.
    const nb::DoubleArray values = nb::as_doubles(wide);
    const auto cols = static_cast<std::size_t>(py::len(wide.attr("columns")));
    std::vector<char> told_col(cols);
    // Looked up once per column, since the same id heads the column on every date.
    for (std::size_t c = 0; c < cols; ++c) told_col[c] = told.contains(wide.attr("columns")[py::int_(c)]);
    std::vector<char> has(static_cast<std::size_t>(values.size()));
    // The values lie row by row, so k % cols is the column: with 3 columns, k = 4 is row 1, column
    // 1. A told id counts as having data, which keeps it out of the report. Without columns there
    // are no cells, and the remainder is never taken.
    for (std::size_t k = 0; k < has.size(); ++k) has[k] = told_col[k % cols] || !std::isnan(values.data()[k]);
    nb::DataGap gap =
        nb::DataGap::of_panel("returns", "their returns are 0.0 there", "prepare_virtual_holding",
                              "special_assets_return", wide.attr("index"), wide.attr("columns"), has);
    // This role makes report_held keep the argument name 'special_assets_return' instead of
    // charging the gap to 'daily_weights'.
    gap.role = nb::DataRole::returns;
    gap.cause = "no_special_return";
    nb::report(std::move(gap));
}

// Returns of the types without a getter of their own: the special assets'
// share of the portfolio's return, per date and id.
py::object other_returns(const py::object& special_assets_return, const py::object& told,
                         py::object order_book_ids, py::object dates) {
    py::object pd = nb::pd();
    if (special_assets_return.is_none()) {
        py::object zeros =
            pd.attr("DataFrame")(0.0, "index"_a = dates, "columns"_a = order_book_ids, "dtype"_a = "float64");
        // 0.0 times NaN is NaN, which gives an empty panel of the same shape: every cell then
        // counts as not given, though the returns used are zeros.
        report_unreturned(zeros * nb::np().attr("nan"), told);
        return zeros;
    }
    // Turns the long series into dates by ids. The value column is looked up as "return", so the
    // series must carry that name by now. pandas itself refuses a date and id given twice.
    py::object wide = special_assets_return.attr("reset_index")().attr("pivot")(
        "index"_a = "date", "columns"_a = "order_book_id", "values"_a = "return");
    // Cells asked for but not given become NaN, and dates or ids given but not asked for fall
    // away.
    wide = wide.attr("reindex")("index"_a = dates, "columns"_a = order_book_ids);
    // Has to come before the fill, after which a missing return can no longer be told from a given
    // 0.0.
    report_unreturned(wide, told);
    return wide.attr("fillna")(0.0);
}

// The ids held under the asset types `types`.
py::list unknown_type_ids(const py::object& weights, const py::object& types) {
    py::object index = weights.attr("index");
    // Without unknown types there is nothing to match, and the rows are not searched.
    if (py::len(types) == 0) return py::list();
    // A mask over the rows, so an id held on many dates is found many times; `unique` below leaves
    // it once, in order of first appearance.
    py::object rows = index.attr("get_level_values")("asset_type").attr("isin")(types);
    return index.attr("get_level_values")("order_book_id")[rows].attr("unique")().attr("tolist")();
}

// None, or a Series of per-date, per-id returns.
void require_special_returns(py::handle value, const char* name) {
    if (!value.is_none()) nb::require_series(value, name);
}

// The ids of holdings are texts: another id (an integer) would reach the
// client under an argument the caller never passed.
void refuse_unnamed_ids(const py::object& weights, const char* name) {
    py::object index = weights.attr("index");
    const py::ssize_t level = nb::level_position(index, "order_book_id", kHoldingLevels);
    // Walks the labels in use instead of the rows: each id is checked once, and a leftover label
    // that no row carries cannot cause a refusal.
    for (py::handle id : occurring_values(index, level))
        if (!PyUnicode_Check(id.ptr()))
            nb::raise_builtin(PyExc_TypeError, nb::argument_text(name) + " holds the id " +
                                                   std::string(py::repr(id)) + " (" + nb::type_name(id) +
                                                   "): an order_book_id is a text, such as '220010.IB'");
}

// What the virtual holdings refuse of the raw weights and the special assets'
// returns, under the caller's names.
void read_holdings(py::object& daily_weights, py::object& special_returns, const char* special_name) {
    special_returns = nb::require_numbers(special_returns, special_name, nb::NaN::missing);
    nb::require_series_of_numbers(daily_weights, "daily_weights");
    refuse_unreadable_dates(daily_weights, "daily_weights");
    daily_weights = nb::refuse_unusable_weights(daily_weights, "daily_weights");
    refuse_unnamed_ids(daily_weights, "daily_weights");
    require_special_returns(special_returns, special_name);
    // The conversion comes last, after the refusals above have seen the values and can still name
    // what is wrong with them.
    daily_weights = nb::read_held(daily_weights, "daily_weights");
    special_returns = nb::read_held(special_returns, special_name, nb::Days::each);
}

// Each row of the getter map covers a group of asset types; types held that no row covers go
// through the special returns. All groups take the same path through _compute_by_asset_type, then
// are stacked into one frame with the columns "weight" and "return".
py::object prepare_virtual_holding(py::object daily_weights, py::object special_assets_return) {
    const nb::Door door("prepare_virtual_holding");
    if (door.reads()) read_holdings(daily_weights, special_assets_return, "special_assets_return");
    nb::InputChecks("prepare_virtual_holding").weights(daily_weights, "daily_weights");
    const nb::DataScope scope("prepare_virtual_holding", {{nb::DataRole::holdings, "daily_weights"},
                                                          {nb::DataRole::period, "daily_weights"},
                                                          {nb::DataRole::returns, "special_assets_return"}});
    py::object pd = nb::pd();
    // Kept beyond the warning: the ids under these types are later passed on as already told, so
    // that they are not warned of twice.
    py::object unknown_types = nb::warn_unknown_asset_types(
        daily_weights.attr("index"), "prepare_virtual_holding", "daily_weights",
        py::str("their returns come from the special assets' returns given, or are 0.0 without them"));
    py::list holding_weight_list, holding_return_list;
    // Collects every type the map covers, held or not, so that the remainder computed after the
    // loop is exactly what the map leaves over.
    py::set handled_asset_types;
    // The held cells without data of every kind, told once each at the end.
    nb::DataGaps gaps;
    py::object compute = nb::module_attr(kModule, "_compute_by_asset_type");
    py::object feed = nb::module_attr(kModule, "gainfeed");
    for (py::handle row : nb::module_attr(kModule, "_virtual_holding_map")) {
        py::object types = row[py::int_(0)];
        handled_asset_types.attr("update")(types);
        // The feed's getter of that name as it stands now: tests replace them.
        py::object getter = row[py::int_(1)];
        // The feed is asked by the getter's name, and the getter stored in the map is the fallback
        // when the feed has no such attribute.
        getter = py::getattr(feed, getter.attr("__name__"), getter);
        py::tuple pair = compute(daily_weights, types, getter);
        if (pair[0].is_none()) continue;
        holding_weight_list.append(pair[0]);
        holding_return_list.append(pair[1]);
    }

    py::object index = daily_weights.attr("index");
    py::set present(occurring_values(index, nb::level_position(index, "asset_type", kHoldingLevels)));
    // Types in use minus types covered. If the portfolio holds A and B and the map covers A and C,
    // B alone remains.
    py::object other_types = present.attr("difference")(handled_asset_types);
    if (py::len(other_types) > 0) {
        py::set told(unknown_type_ids(daily_weights, unknown_types));
        // The closure gives the special returns the (ids, dates) signature of the feed's getters,
        // so _compute_by_asset_type needs no case of its own for them. It captures by value and so
        // holds its own references.
        py::cpp_function _get_other_return(
            [special_assets_return, told](py::object order_book_ids, py::object dates) {
                return other_returns(special_assets_return, told, std::move(order_book_ids),
                                     std::move(dates));
            },
            py::name("_get_other_return"), py::arg("order_book_ids"), py::arg("dates"));
        py::tuple pair = compute(daily_weights, py::list(other_types), _get_other_return);
        if (!pair[0].is_none()) {
            holding_weight_list.append(pair[0]);
            // Turns a contribution into a rate: 0.002 of the portfolio's return at a weight of 0.1
            // is a return of 0.02, and weight times return gives the 0.002 back. At weight 0 with
            // no contribution the quotient is NaN, which summed_by_date counts as 0.
            holding_return_list.append(pair[1] / pair[0]);
        }
    }

    // Closed after the last group, so that gaps of the same kind from several getters are told
    // together.
    nb::warn_missing(gaps.close());

    // Weights and returns were appended in step and share their indexes pair by pair, so the two
    // stacked series line up when they are set side by side below.
    py::object weight = pd.attr("concat")(holding_weight_list);
    weight.attr("name") = "weight";
    py::object ret = pd.attr("concat")(holding_return_list);
    ret.attr("name") = "return";
    // The groups were stacked one after another; sorting brings the rows of one date together
    // again.
    return pd.attr("concat")(py::make_tuple(weight, ret), "axis"_a = 1).attr("sort_index")();
}

// ---- benchmark description ---------------------------------------------------------

bool has_key(const py::object& mapping, const char* key) {
    // On a dict this tests the keys. A negative result means a Python exception is pending, which
    // must be thrown on and not read as "absent".
    const int r = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// A benchmark description, read under the name of the entry `entry` whose
// argument it is.
void read_benchmark_info(const py::object& benchmark_info, const char* entry) {
    // The exact type is required, so a subclass of dict is refused too. None is let through here
    // and fails at the key test below.
    if (!benchmark_info.is_none() && !PyDict_CheckExact(benchmark_info.ptr()))
        nb::raise_builtin(PyExc_TypeError,
                          "Argument 'benchmark_info' has incorrect type (expected dict, got " +
                              nb::type_name(benchmark_info) + ")");
    // On None this is the interpreter's own error of `in`.
    if (!has_key(benchmark_info, "type") || !has_key(benchmark_info, "detail"))
        nb::refuse_benchmark_format(benchmark_info);
    py::object type = benchmark_info[py::str("type")];
    py::object detail = benchmark_info[py::str("detail")];
    nb::read_benchmark(type, detail, {entry, nullptr, "benchmark_info"}, benchmark_info);
    // The other benchmark types carry no set of weights in `detail`, so the sum below applies to a
    // mixed index alone.
    if (!nb::equals(type, nb::module_attr(kModule, "BenchmarkType").attr("MIXED_INDEX"))) return;
    py::object total = nb::builtin("sum")(detail.attr("values")());
    py::object gap = nb::builtin("abs")(total - py::int_(1));
    // Weights 0.6 and 0.39 sum to 0.99, a gap of 0.01, and are refused. Percentages such as 60 and
    // 40 sum to 100 and fail too, which is what the note is about.
    if (gap > py::float_(kWeightSumTolerance)) {
        // The error is built as an object first, because the note with the actual sum has to be
        // attached before it is raised.
        py::object error = nb::module_attr(kModule, "InvalidInput")(kWeightSumError);
        error.attr("add_note")("The weights of the mixed index sum to " + std::string(py::repr(total)) +
                               "; give them as fractions of 1 (0.6 for 60%).");
        nb::raise_object(error);
    }
}

py::tuple checked_benchmark_info(py::object benchmark_info) {
    const nb::Door door("checked_benchmark_info");
    if (door.reads()) read_benchmark_info(benchmark_info, "checked_benchmark_info");
    py::object type = benchmark_info[py::str("type")];
    py::object detail = benchmark_info[py::str("detail")];
    py::object kinds = nb::module_attr(kModule, "BenchmarkType");
    if (nb::equals(type, kinds.attr("CASH"))) {
        // Whole numbers are accepted and become floats, so later readers of a cash benchmark's
        // detail meet one type.
        detail = nb::owned(PyNumber_Float(detail.ptr()));
    }

    py::object name = benchmark_info.attr("get")("name");
    // A name that is absent and a name given as None are treated alike. This runs after the
    // conversion above, so an unnamed cash benchmark with detail 0 is called "0.0".
    if (name.is_none()) name = py::str(detail);
    return py::make_tuple(name, type, detail);
}

// ---- Fundview --------------------------------------------------------------------

// Per date, the sum of weight x return over the holdings; a missing product counts 0.
py::object summed_by_date(const py::object& returns, const py::object& weights) {
    // Holdings of 0.6 and 0.4 with returns 0.01 and NaN give 0.006 for the date. A date whose
    // products are all missing gives 0.0, not NaN.
    return (returns * weights).attr("groupby")("level"_a = "date").attr("sum")();
}

// A column of the virtual holdings, or None where they have none.
py::object column_or_none(const py::object& holdings, const char* name) {
    // prepare_virtual_holding is looked up on the module and can be replaced, so its result is not
    // taken to be a DataFrame with both columns.
    if (!py::isinstance(holdings, nb::pd().attr("DataFrame")) ||
        !nb::truthy(holdings.attr("columns").attr("__contains__")(name)))
        return py::none();
    return holdings[py::str(name)];
}

// The holdings are already moved, so these are the dates on which returns are earned, each once
// and in time order.
py::object holding_dates(const py::object& holdings) {
    py::object index = holdings.attr("index");
    return occurring_values(index, nb::level_position(index, "date", kHoldingLevels)).attr("sort_values")();
}

// The arguments a Fundview's missing-data warnings name: the period's dates
// are the daily returns' when given, else the weights'.
std::vector<std::pair<nb::DataRole, const char*>> fundview_arguments(const py::object& daily_returns) {
    return {{nb::DataRole::holdings, "daily_weights"},
            {nb::DataRole::benchmark, "benchmark_info"},
            {nb::DataRole::period, daily_returns.is_none() ? "daily_weights" : "daily_returns"},
            {nb::DataRole::returns, "special_asset_return"}};
}

// A leverage ratio that is no Series: a number other than 0 (a text such as
// "2" is no ratio), or None.
void read_ratio(const py::object& ratio) {
    if (ratio.is_none() || py::isinstance(ratio, nb::pd().attr("Series"))) return;
    // Has to come before the comparison with 0, which a text would simply pass.
    if (!PyNumber_Check(ratio.ptr()))
        nb::raise_builtin(PyExc_TypeError,
                          "Argument 'leverage_ratio' must be None, a number or a Series, got " +
                              nb::type_name(ratio) + " " + std::string(py::repr(ratio)));
    // Refused here under the argument's name, as shifted_asset_weight_no_leverage divides 1 by the
    // ratio.
    if (nb::equals(ratio, py::int_(0)))
        nb::raise_builtin(PyExc_ZeroDivisionError,
                          "Argument 'leverage_ratio' is 0: the weights cannot be divided by it (a portfolio "
                          "without leverage passes None, or 1)");
}

// A Series of ratios takes the weights' dates by position: one ratio per date.
void read_dated_ratio(const py::object& ratio, const py::object& daily_weights) {
    if (!py::isinstance(ratio, nb::pd().attr("Series"))) return;
    py::object index = daily_weights.attr("index");
    // Counts distinct dates, not rows: ten holdings on each of three dates call for three ratios.
    const std::size_t n_dates =
        py::len(occurring_values(index, nb::level_position(index, "date", kHoldingLevels)));
    const std::size_t n = py::len(ratio);
    // The length is the one thing compared, because fundview_init overwrites the ratios' index
    // with the holding dates; the dates the caller put on them play no part.
    if (n == n_dates) return;
    nb::raise_builtin(PyExc_ValueError, "Argument 'leverage_ratio' holds " + std::to_string(n) +
                                            " ratios for the " + std::to_string(n_dates) +
                                            " dates of 'daily_weights': one ratio per date of the "
                                            "weights, in their order");
}

// Every argument of a Fundview, in the order of its parameters.
void read_fundview_arguments(py::object& daily_weights, const py::object& benchmark_info,
                             py::object& daily_returns, py::object& special_asset_return,
                             py::object& leverage_ratio, const char* entry) {
    const nb::CheckClock clock;
    daily_returns = nb::require_numbers(daily_returns, "daily_returns");
    leverage_ratio = nb::require_numbers(leverage_ratio, "leverage_ratio");
    // Must come before read_dated_ratio, which counts the dates of the weights and relies on them
    // having been checked.
    read_holdings(daily_weights, special_asset_return, "special_asset_return");
    if (!daily_returns.is_none()) nb::require_series_of_numbers(daily_returns, "daily_returns");
    daily_returns = nb::read_dated(daily_returns, "daily_returns", nb::Days::period);
    read_benchmark_info(benchmark_info, entry);
    read_ratio(leverage_ratio);
    read_dated_ratio(leverage_ratio, daily_weights);
}

// What a Fundview reads of its arguments, for an entry that builds one from
// the arguments it was given: read there, before that entry warns of
// anything, as the Fundview it builds reads nothing again.
py::tuple _read_arguments(py::object daily_weights, py::object benchmark_info, py::object daily_returns,
                          py::object special_asset_return, py::object leverage_ratio,
                          const std::string& entry) {
    read_fundview_arguments(daily_weights, benchmark_info, daily_returns, special_asset_return,
                            leverage_ratio, entry.c_str());
    // The benchmark description is checked but not replaced, so it is absent from the result; the
    // other four come back in parameter order.
    return py::make_tuple(daily_weights, daily_returns, special_asset_return, leverage_ratio);
}

// Attributes are set in the order they are needed: the properties read portfolio_virtual_holdings,
// and `dates` reads portfolio_daily_return. Moving one of these assignments below its first use
// would break the construction.
void fundview_init(py::object view, py::object daily_weights, py::object benchmark_info,
                   py::object daily_returns, py::object special_asset_return, py::object leverage_ratio) {
    const nb::Door door("Fundview");
    if (door.reads())
        read_fundview_arguments(daily_weights, benchmark_info, daily_returns, special_asset_return,
                                leverage_ratio, "Fundview");
    // Held to the end: the virtual holdings are built from inputs checked here.
    const nb::InputChecks checks("Fundview");
    checks.portfolio(daily_weights, daily_returns, leverage_ratio);
    const nb::DataScope scope("Fundview", fundview_arguments(daily_returns));
    py::object pd = nb::pd();
    view.attr("asset_weight") = daily_weights;
    // Built before the daily returns are checked, since that check compares them with the moved
    // weights and the returns of the holdings.
    py::object holdings =
        nb::module_attr(kModule, "prepare_virtual_holding")(daily_weights, special_asset_return);
    view.attr("portfolio_virtual_holdings") = holdings;
    if (!daily_returns.is_none())
        checks.fund_returns(daily_returns, "daily_returns", column_or_none(holdings, "weight"),
                            column_or_none(holdings, "return"), true);

    // Re-dated in place: callers read the holding dates off their own series.
    if (py::isinstance(leverage_ratio, pd.attr("Series")))
        leverage_ratio.attr("index") = holding_dates(holdings);
    view.attr("shifted_leverage_ratio") = leverage_ratio;

    if (daily_returns.is_none()) {
        // The weights as given are used, leverage included, so the derived return is that of the
        // leveraged portfolio.
        py::object sums =
            summed_by_date(view.attr("asset_holding_return"), view.attr("shifted_asset_weight"));
        py::object days = sums.attr("index");
        // The trading dates between the first and the last holding date, so that days on which
        // nothing was held appear as well.
        py::object trading = pd.attr("DatetimeIndex")(
            pd.attr("to_datetime")(nb::ask("get_trading_dates", days.attr("min")(), days.attr("max")())));
        // Sums on dates outside the trading calendar are dropped and trading dates without
        // holdings read 0.0. portfolio_holding_return_no_leverage leaves such dates empty instead.
        daily_returns = sums.attr("reindex")(trading).attr("fillna")(0.0);
    }
    view.attr("portfolio_daily_return") = daily_returns;
    view.attr("benchmark_info") = benchmark_info;

    // Run again even when the arguments were read above, because it also settles the name and the
    // float detail that the benchmark members use.
    py::tuple checked = nb::module_attr(kModule, "checked_benchmark_info")(benchmark_info);
    view.attr("benchmark_name") = checked[0];
    view.attr("benchmark_type") = checked[1];
    view.attr("benchmark_detail") = checked[2];
    // Comes last because the dates to compare with are not known until the daily returns are given
    // or derived.
    nb::warn_unweighted_dates(holdings[py::str("weight")], daily_returns.attr("index"), "Fundview",
                              "daily_weights");
}

py::object shifted_asset_weight(py::object view) {
    return view.attr("portfolio_virtual_holdings")[py::str("weight")];
}

py::object asset_holding_return(py::object view) {
    return view.attr("portfolio_virtual_holdings")[py::str("return")];
}

py::object portfolio_holding_return_no_leverage(py::object view) {
    // Uses the weights with leverage taken out, unlike the sum in fundview_init. With a ratio of
    // 1.25, a leveraged contribution of 0.01 becomes 0.008 here.
    py::object sums =
        summed_by_date(view.attr("asset_holding_return"), view.attr("shifted_asset_weight_no_leverage"));
    // Not filled: a date without holdings has no holding return.
    return sums.attr("reindex")(view.attr("dates"));
}

py::object shifted_asset_weight_no_leverage(py::object view) {
    py::object weights = view.attr("shifted_asset_weight");
    py::object ratio = view.attr("shifted_leverage_ratio");
    // Hands back the very same weights, not a copy, so a change made to one would show in the
    // other.
    if (ratio.is_none()) return weights;
    // Read at construction; read again for a ratio set on the view since.
    read_ratio(ratio);
    // The division is left to Python so that one line serves a number and a Series alike. A ratio
    // of 1.25 gives 0.8, and a weight of 0.5 becomes 0.4.
    py::object multiplier = nb::owned(PyNumber_TrueDivide(py::int_(1).ptr(), ratio.ptr()));
    // Each date's multiplier is spread over all holdings of that date through the "date" level.
    // This depends on the ratios carrying the moved dates.
    if (py::isinstance(multiplier, nb::pd().attr("Series")))
        return weights.attr("mul")(multiplier, "level"_a = "date");
    return weights * multiplier;
}

py::object dates(py::object view) {
    // The copy takes the name "date", so the index of a series the caller passed in is not
    // renamed.
    return view.attr("portfolio_daily_return").attr("index").attr("copy")("name"_a = "date");
}

// A Fundview's benchmark members name the argument its caller gave.
const std::vector<std::pair<nb::DataRole, const char*>> kBenchmarkArguments = {
    {nb::DataRole::benchmark, "benchmark_info"}, {nb::DataRole::period, "benchmark_info"}};

// Takes its dates from the portfolio's returns, so both sides can be compared day by day. It runs
// on first access, after construction, and so opens its own scope to have warnings name
// 'benchmark_info'.
py::object benchmark_daily_return(py::object view) {
    const nb::Door door("Fundview.benchmark_daily_return");
    const nb::DataScope scope("Fundview", kBenchmarkArguments);
    return nb::module_attr(kModule, "get_benchmark_daily_return")(
        view.attr("benchmark_type"), view.attr("benchmark_detail"), view.attr("dates"));
}

// The same path as benchmark_daily_return with the holding-return function; the two are cached
// separately, so reading one does not fetch the other.
py::object benchmark_holding_return(py::object view) {
    const nb::Door door("Fundview.benchmark_holding_return");
    const nb::DataScope scope("Fundview", kBenchmarkArguments);
    return nb::module_attr(kModule, "get_benchmark_daily_holding_return")(
        view.attr("benchmark_type"), view.attr("benchmark_detail"), view.attr("dates"));
}

// Builds an ordinary Python class at import time. Its instances have a __dict__, which
// cached_property needs to store results and fundview_init needs to set attributes.
py::object make_fundview_class(const py::module_& m) {
    py::object property = nb::builtin("property");
    py::object cached = py::module_::import("functools").attr("cached_property");
    auto member = [](py::object (*f)(py::object), const char* name, const char* text) {
        return nb::function(name, f, text, py::arg("self"));
    };
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__doc__"] = doc::Fundview;
    // Unnamed: a compiled function named __init__ would be taken for a pybind11 constructor.
    ns["__init__"] = nb::method(
        nb::function("", &fundview_init, doc::init, py::arg("self"), py::arg("daily_weights"),
                     py::arg("benchmark_info"), py::arg("daily_returns") = py::none(),
                     py::arg("special_asset_return") = py::none(), py::arg("leverage_ratio") = py::none()));
    // Plain columns of the holdings are properties, read afresh on each access, so they follow a
    // portfolio_virtual_holdings that is set anew.
    ns["shifted_asset_weight"] =
        property(member(&shifted_asset_weight, "shifted_asset_weight", doc::shifted_asset_weight));
    ns["asset_holding_return"] =
        property(member(&asset_holding_return, "asset_holding_return", doc::asset_holding_return));
    // Computed members are cached on first access. A leverage ratio set on the view later does not
    // change a value already read; the cached attribute has to be deleted first.
    ns["portfolio_holding_return_no_leverage"] =
        cached(member(&portfolio_holding_return_no_leverage, "portfolio_holding_return_no_leverage",
                      doc::portfolio_holding_return_no_leverage));
    ns["shifted_asset_weight_no_leverage"] =
        cached(member(&shifted_asset_weight_no_leverage, "shifted_asset_weight_no_leverage",
                      doc::shifted_asset_weight_no_leverage));
    ns["dates"] = property(member(&dates, "dates", doc::dates));
    ns["benchmark_daily_return"] =
        cached(member(&benchmark_daily_return, "benchmark_daily_return", doc::benchmark_daily_return));
    ns["benchmark_holding_return"] =
        cached(member(&benchmark_holding_return, "benchmark_holding_return", doc::benchmark_holding_return));
    // Calling `type` also tells each cached_property the name it is stored under, so the keys of
    // `ns` are the attribute names.
    return nb::builtin("type")("Fundview", py::tuple(), ns);
}

// ---- the run's memo ----------------------------------------------------------------

py::object get_fundview_from_context(py::object daily_weights, py::object benchmark_info,
                                     py::object daily_returns, py::object special_asset_return,
                                     py::object leverage_ratio) {
    const nb::Door door("get_fundview_from_context");
    // Its Fundview's warnings are the Fundview's.
    if (door.reads())
        read_fundview_arguments(daily_weights, benchmark_info, daily_returns, special_asset_return,
                                leverage_ratio, "Fundview");
    py::object context = nb::module_attr(kModule, "analysis_context");
    // Everything goes through str(), so None and Series can be joined into the text without a case
    // of their own.
    py::object text = py::str("benchmark_info: ") + py::str(benchmark_info) + py::str(", leverage_ratio: ") +
                      py::str(leverage_ratio) + py::str(", special_assets_return: ") +
                      py::str(special_asset_return);
    context.attr("logger").attr("debug")(text);
    py::object kept = context.attr("get_data")(kMemoKey);
    // A kept view is returned whatever the arguments of this call are: the first call of a run
    // decides, and a run with other inputs needs a context without this entry.
    if (!kept.is_none()) return kept;
    py::object view = nb::module_attr(kModule, "Fundview")(daily_weights, benchmark_info, daily_returns,
                                                           special_asset_return, leverage_ratio);
    // Reached after a successful construction, so a Fundview that raises leaves the memo empty and
    // the next call tries again.
    context.attr("set_data")(kMemoKey, view);
    return view;
}

}  // namespace

PYBIND11_MODULE(fundview, m) {
    py::options options;
    options.disable_function_signatures();
    // Comes before the module's functions can be called, since they build and read numpy arrays.
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("cached_property") = py::module_::import("functools").attr("cached_property");
    m.attr("lumeport") = nb::client();
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"Dict", "Tuple", "Optional", "Union"}) m.attr(name) = typing.attr(name);
    // The functions above look this name and those below up on the module at call time, so each
    // must be set here under exactly the name they ask for.
    m.attr("InvalidInput") = py::module_::import("norvane.exceptions").attr("InvalidInput");
    py::module_ benchmark = py::module_::import("norvane.analysis.benchmark");
    m.attr("get_benchmark_daily_return") = benchmark.attr("get_benchmark_daily_return");
    m.attr("get_benchmark_daily_holding_return") = benchmark.attr("get_benchmark_daily_holding_return");
    m.attr("analysis_context") = py::module_::import("norvane.analysis.context").attr("analysis_context");
    py::module_ gainfeed = py::module_::import("norvane.marketdata.gainfeed");
    // The same module object that prepare_virtual_holding searches for getters by name, which is
    // how a getter replaced on the feed takes effect.
    m.attr("gainfeed") = gainfeed;
    m.attr("SingleOrMany") = py::module_::import("norvane.types").attr("SingleOrMany");
    m.attr("shift1_by_trading_date") =
        py::module_::import("norvane.utils.framekit").attr("shift1_by_trading_date");
    py::object constants = py::module_::import("norvane.const");
    py::object asset_types = constants.attr("AssetType");
    m.attr("AssetType") = asset_types;
    m.attr("BenchmarkType") = constants.attr("BenchmarkType");

    m.attr("Fundview") = make_fundview_class(m);
    nb::def(m, "get_fundview_from_context", &get_fundview_from_context, doc::get_fundview_from_context,
            py::arg("daily_weights"), py::arg("benchmark_info"), py::arg("daily_returns") = py::none(),
            py::arg("special_asset_return") = py::none(), py::arg("leverage_ratio") = py::none());
    nb::def(m, "_compute_by_asset_type", &_compute_by_asset_type, "", py::arg("indv_day_holdings"),
            py::arg("asset_types"), py::arg("daily_return_getter"));

    py::list equity_like = asset_types.attr("equity")();
    // Convertibles are valued through the same getter as the equity types, so they share one row
    // of the map and one request.
    equity_like.append(asset_types.attr("CONVERTIBLE"));
    py::list virtual_holding_map;
    virtual_holding_map.append(
        py::make_tuple(nb::builtin("sorted")(equity_like), gainfeed.attr("get_equity_daily_returns")));
    const std::pair<const char*, const char*> single[] = {
        {"FUTURES", "get_future_daily_returns"},
        {"BOND", "get_bond_daily_returns"},
        {"PUBLIC_FUND", "get_public_fund_daily_returns"},
        {"OPTION", "get_option_daily_returns"},
        {"CASH", "get_cash_daily_returns"},
    };
    for (const auto& [type, getter] : single) {
        // A list even for a single type: prepare_virtual_holding feeds this element to set.update,
        // which would add a bare str character by character.
        py::list types;
        types.append(asset_types.attr(type));
        virtual_holding_map.append(py::make_tuple(types, gainfeed.attr(getter)));
    }
    // Read from the module on every call, so a replaced map is used at once. A type added to it no
    // longer goes through the special returns.
    m.attr("_virtual_holding_map") = virtual_holding_map;

    // fundview_init finds this function by its name on the module and passes both arguments by
    // position, so name and parameter order belong together.
    nb::def(m, "prepare_virtual_holding", &prepare_virtual_holding, doc::prepare_virtual_holding,
            py::arg("daily_weights"), py::arg("special_assets_return") = py::none());
    nb::def(m, "checked_benchmark_info", &checked_benchmark_info, doc::checked_benchmark_info,
            py::arg("benchmark_info"), py::pos_only());
    // No argument has a default, so the calling entry must state each one, including the entry
    // name that errors about the benchmark description carry.
    nb::def(m, "_read_arguments", &_read_arguments, "", py::arg("daily_weights"), py::arg("benchmark_info"),
            py::arg("daily_returns"), py::arg("special_asset_return"), py::arg("leverage_ratio"),
            py::arg("entry"));
}
