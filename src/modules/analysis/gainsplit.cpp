// A portfolio's return over a period split by asset-type category against its
// benchmark: trading, leverage and holding return, the holding return into the
// excess return (allocation and selection per category) and the benchmark's
// holding return (its own return and the look-through effect).
#include <cmath>
#include <string>
#include <vector>

#include "bridge/alignment.hpp"
#include "bridge/bridge.hpp"
#include "core/attribution/class_grid.hpp"
#include "core/attribution/holding.hpp"
#include "core/attribution/leverage.hpp"
#include "core/panel.hpp"
#include "gainsplit_doc.hpp"

namespace nb = norvane::bridge;
namespace at = norvane::core::attribution;
using norvane::core::Panel;
namespace py = pybind11;
namespace doc = gainsplit_doc;
using namespace pybind11::literals;

namespace {

// Imported names and the module's own functions are read from the module when
// a function runs: a replacement made there is what runs.
constexpr const char* kModule = "norvane.analysis.gainsplit";

// ---- benchmark categories ----------------------------------------------------

py::tuple get_benchmark_category_weight_and_rtn(py::object benchmark_type, py::object benchmark_detail,
                                                py::object dates) {
    // The result is two date by category frames, started at zero and filled by benchmark type.
    // Arguments are read and converted only when door.reads() holds; otherwise they are used as
    // they come, so an inner caller must pass them ready for use.
    const nb::Door door("get_benchmark_category_weight_and_rtn");
    if (door.reads()) {
        nb::read_benchmark(benchmark_type, benchmark_detail,
                           {"get_benchmark_category_weight_and_rtn", "benchmark_type", "benchmark_detail"});
        // The frames stand on the dates as given.
        dates = nb::read_days(dates, "dates", nb::Days::request);
    }
    // What the benchmark's members lack is told under these names when called alone.
    const nb::DataScope scope(
        "get_benchmark_category_weight_and_rtn",
        {{nb::DataRole::benchmark, "benchmark_detail"}, {nb::DataRole::period, "dates"}});
    py::object asset_types = nb::module_attr(kModule, "AssetType"),
               kinds = nb::module_attr(kModule, "BenchmarkType");
    py::object chinese = asset_types.attr("chinese");
    py::object bond = asset_types.attr("BOND");

    // Every category but bonds from the start; the bond column only once a
    // benchmark component is a bond.
    py::list columns;
    // Two asset types may share one label. A repeated column would make weights[label] a frame
    // instead of a series and break the per-category sums below.
    py::set seen;
    for (py::handle t : asset_types.attr("members")()) {
        if (nb::equals(t, bond)) continue;
        py::object label = chinese(t);
        if (seen.contains(label)) continue;
        seen.add(label);
        columns.append(label);
    }
    // Each call builds a new frame, so writing to weights leaves returns untouched. It must run
    // after the loop above, because it captures the column list by reference.
    auto zeros = [&] {
        return nb::pd().attr("DataFrame")(0.0, "index"_a = dates, "columns"_a = columns,
                                          "dtype"_a = "float64");
    };
    py::object weights = zeros(), returns = zeros();
    py::object bond_label = chinese(bond), stock_label = chinese(asset_types.attr("STOCK"));
    // Only an equity index counts as stock; an index of any other kind falls into the bond
    // category.
    auto category_of = [&](py::handle id) {
        return nb::index_kind(id, kModule) == nb::IndexKind::equity ? stock_label : bond_label;
    };

    if (nb::equals(benchmark_type, kinds.attr("INDEX"))) {
        py::object label = category_of(benchmark_detail);
        py::object holding_returns =
            nb::module_attr(kModule, "get_index_holding_return")(benchmark_detail, dates);
        // The single number is spread over all dates, whereas a Series assigned to a column is
        // aligned on the index, so a date it lacked would become missing rather than stay 0.
        weights[label] = 1.0;
        returns[label] = holding_returns;
    } else if (nb::equals(benchmark_type, kinds.attr("YIELD_RATE"))) {
        py::object daily_returns =
            nb::module_attr(kModule, "get_yield_daily_returns")(benchmark_detail, dates);
        // Assigning to the bond label adds that column after the existing ones, so column order
        // differs between benchmark types and callers must match categories by label.
        weights[bond_label] = 1.0;
        returns[bond_label] = daily_returns;
    } else if (nb::equals(benchmark_type, kinds.attr("MIXED_INDEX"))) {
        // A category of several components earns their share-weighted return.
        py::dict shares, contributions;
        // For example, two equity indexes with shares 0.4 and 0.2 returning 0.01 and 0.04, and a
        // bond index with share 0.4 returning 0.005, give stock a weight of 0.6 and a return of
        // (0.004 + 0.008) / 0.6 = 0.02, and bond a weight of 0.4 and a return of 0.005.
        for (py::handle item : benchmark_detail.attr("items")()) {
            py::object id = item[py::int_(0)], share = item[py::int_(1)];
            py::object label = category_of(id);
            py::object holding_returns = nb::module_attr(kModule, "get_index_holding_return")(id, dates);
            // The first bond component finds no bond column yet. It has to be created in both
            // frames here, since the next step reads the column before adding to it.
            if (!nb::truthy(weights.attr("columns").attr("__contains__")(label))) {
                weights[label] = 0.0;
                returns[label] = 0.0;
            }
            weights[label] = py::object(weights[label]) + share;
            py::object contribution = share * holding_returns;
            if (contributions.contains(label)) {
                contributions[label] = py::object(contributions[label]) + contribution;
                // This repeats the sum held in weights, but as one number per category rather than
                // a column, so it can be compared with 0 and used as the divisor after the loop.
                shares[label] = py::object(shares[label]) + share;
            } else {
                contributions[label] = contribution;
                shares[label] = share;
            }
        }
        // A category whose components all have share 0 has no return of its own.
        for (auto [label, contribution] : contributions)
            if (!nb::equals(shares[label], py::int_(0)))
                returns[label] = py::reinterpret_borrow<py::object>(contribution) / py::object(shares[label]);
    } else if (nb::equals(benchmark_type, kinds.attr("CASH"))) {
        // The cash benchmark's constant return is not a category return: the
        // tree shows it as look-through.
        weights[chinese(asset_types.attr("CASH"))] = 1.0;
    } else {
        // An unlisted type stops here instead of returning two all-zero frames that would look
        // like a benchmark holding nothing.
        nb::raise_builtin_arg(PyExc_NotImplementedError, benchmark_type);
    }
    return py::make_tuple(weights, returns);
}

// ---- the category return tree ------------------------------------------------

py::dict node(const py::object& factor, double value, py::object children = py::none()) {
    // A leaf carries None as its children and an inner node a list. The list is stored by
    // reference, so appending to it later would also change the node.
    py::dict n;
    n["factor"] = factor;
    n["value"] = value;
    n["children"] = std::move(children);
    return n;
}

// Converting a C string to a Python str reads it as UTF-8, so the Chinese factor names used below
// rely on this source being compiled as UTF-8.
py::dict node(const char* factor, double value, py::object children = py::none()) {
    return node(py::str(factor), value, std::move(children));
}

// The multiplier of the portfolio's weights on each date.
std::vector<double> leverage_multipliers(const py::object& leverage_ratio, const py::object& dates) {
    // The result has one multiplier per entry of dates, in that order, whichever form the ratio
    // takes. Without a ratio each is 1.0, which leaves the weights unchanged.
    const std::size_t n = py::len(dates);
    if (leverage_ratio.is_none()) return std::vector<double>(n, 1.0);
    // A Series is brought into the order of dates first and converted value by value, so its own
    // order does not matter to the scaling.
    if (py::isinstance(leverage_ratio, nb::pd().attr("Series"))) {
        nb::require_series_of_numbers(leverage_ratio, "leverage_ratio");
        std::vector<double> m = nb::values_on_dates(leverage_ratio, dates, "leverage_ratio");
        for (double& v : m) v = at::multiplier_of_date(v);
        return m;
    }
    // A text such as "2" is no ratio, though float() would read it as one.
    PyObject* number = PyNumber_Check(leverage_ratio.ptr()) ? PyNumber_Float(leverage_ratio.ptr()) : nullptr;
    // Null covers two cases: an object without number support, and one that has it but cannot
    // become a single float, such as a NumPy array of two values.
    if (number == nullptr) {
        // A failed float conversion leaves its own Python exception pending; it is dropped so that
        // the TypeError naming the argument is the one raised.
        PyErr_Clear();
        nb::raise_builtin(PyExc_TypeError,
                          "Argument 'leverage_ratio' must be None, a number or a Series, got " +
                              nb::type_name(leverage_ratio));
    }
    // PyNumber_Float returns a new reference; stealing it hands ownership to the wrapper, which
    // releases it even when the check below throws.
    const double ratio = py::reinterpret_steal<py::float_>(number).cast<double>();
    // A missing ratio would zero the holding return and leave the tree's
    // branches disagreeing with their parents.
    nb::require(!std::isnan(ratio), PyExc_ValueError, "Argument 'leverage_ratio' is missing (NaN)");
    return std::vector<double>(n, at::multiplier_of_ratio(ratio));
}

// Used as the second series given to linking_coef, so that each side is linked against a zero
// return on its own dates instead of against the other side.
py::object zeros_on(const py::object& series) {
    return nb::pd().attr("Series")(0.0, "index"_a = series.attr("index"), "dtype"_a = "float64");
}

// Per column of a term frame, the sum over its dates (missing values skipped).
std::vector<double> term_sums(const py::object& terms, const char* name) {
    // The row count is derived from the number of cells, so 6 cells in 3 columns make 2 dates. A
    // frame without columns is given 0 rows, which avoids dividing by zero and yields an empty
    // result.
    const std::vector<double> cells = nb::owned_cells(terms, name);
    const std::size_t cols = py::len(terms.attr("columns"));
    std::vector<double> sums(cols);
    at::column_sums(Panel<const double>::row_major(cells.data(), cols == 0 ? 0 : cells.size() / cols, cols),
                    sums);
    return sums;
}

// Scales the portfolio weights by leverage, derives daily holding returns for both sides, links
// them over the period and builds the tree from its leaves up. Cells are combined by position
// throughout, so all inputs are first put on the dates and categories of p_category_weights.
py::list _returns_decomposition_by_categories_of_assets(
    py::object p_category_weights, py::object p_category_returns, py::object b_category_weights,
    py::object b_category_returns, py::object p_daily_returns, py::object b_daily_returns,
    py::object leverage_ratio) {
    const nb::Door door("_returns_decomposition_by_categories_of_assets");
    if (door.reads()) {
        // A missing value is the formulas' (it makes its sums missing), as in
        // linking_coef and bhb_attribution, which read nothing again below.
        for (auto [frame, name] : {std::pair{&p_category_weights, "p_category_weights"},
                                   std::pair{&p_category_returns, "p_category_returns"},
                                   std::pair{&b_category_weights, "b_category_weights"},
                                   std::pair{&b_category_returns, "b_category_returns"}}) {
            // The loop holds pointers to the parameters, so the converted frame replaces the one
            // that the formulas below read.
            nb::require_frame_of_numbers(*frame, name);
            *frame = nb::require_numbers(*frame, name, nb::NaN::kept);
        }
        for (auto [series, name] : {std::pair{&p_daily_returns, "p_daily_returns"},
                                    std::pair{&b_daily_returns, "b_daily_returns"}}) {
            nb::require_series_of_numbers(*series, name);
            *series = nb::require_numbers(*series, name, nb::NaN::kept);
        }
        // Index.equals also demands the same order. Two frames with the same categories in
        // different order would otherwise pair one category's weight with another's return, as the
        // cells are later read without their labels.
        py::object dates = p_category_weights.attr("index"), categories = p_category_weights.attr("columns");
        for (const py::object* f : {&p_category_returns, &b_category_weights, &b_category_returns})
            nb::require(py::isinstance(*f, nb::pd().attr("DataFrame")) &&
                            nb::truthy(dates.attr("equals")(f->attr("index"))) &&
                            nb::truthy(categories.attr("equals")(f->attr("columns"))),
                        PyExc_ValueError, "the category frames must share their dates and categories");
    }
    py::object dates = p_category_weights.attr("index"), categories = p_category_weights.attr("columns");
    const std::size_t n_dates = py::len(dates), n_categories = py::len(categories);
    // Daily returns may come in another order than the frames; here they are lined up with the
    // frame rows.
    const std::vector<double> r_p = nb::values_on_dates(p_daily_returns, dates, "p_daily_returns");
    const std::vector<double> r_b = nb::values_on_dates(b_daily_returns, dates, "b_daily_returns");

    const std::vector<double> m = leverage_multipliers(leverage_ratio, dates);
    // This vector is not const because it is scaled in place below. It is a copy, so the caller's
    // weights keep their values.
    std::vector<double> wp = nb::owned_cells(p_category_weights, "p_category_weights");
    const std::vector<double> rp = nb::owned_cells(p_category_returns, "p_category_returns");
    const std::vector<double> wb = nb::owned_cells(b_category_weights, "b_category_weights");
    const std::vector<double> rb = nb::owned_cells(b_category_returns, "b_category_returns");
    // The panel is only a view of the vector's memory: the vector must outlive it and must not be
    // resized while it is in use.
    auto panel = [&](const std::vector<double>& cells) {
        return Panel<const double>::row_major(cells.data(), n_dates, n_categories);
    };
    // This must come before the portfolio's holding returns and before scaled_weights is built, as
    // both read wp. A multiplier of 0.5 turns a weight of 0.8 into 0.4. The benchmark's weights
    // are not scaled.
    at::scale_rows(Panel<double>::row_major(wp.data(), n_dates, n_categories), m);
    std::vector<double> h_p(n_dates), h_b(n_dates);
    at::holding_returns(panel(wp), panel(rp), h_p);
    at::holding_returns(panel(wb), panel(rb), h_b);

    // Each side is linked on its own total daily return.
    py::object linking_coef = nb::module_attr(kModule, "linking_coef");
    py::object portfolio_linking = linking_coef(p_daily_returns, zeros_on(p_daily_returns));
    py::object benchmark_linking = linking_coef(b_daily_returns, zeros_on(b_daily_returns));

    // The attribution gets the scaled weights, the same ones behind h_p; with p_category_weights
    // the excess return would rest on other weights than the holding return above it in the tree.
    py::object scaled_weights = nb::frame(wp, dates, categories);
    py::tuple daily =
        nb::module_attr(kModule, "bhb_attribution")(scaled_weights, p_category_returns, b_category_weights,
                                                    b_category_returns, portfolio_linking, benchmark_linking);
    // The pair is read by position, allocation first; swapping the two would put each effect under
    // the other's name without an error.
    py::object daily_allocation = daily[0], daily_selection = daily[1];
    const std::vector<double> allocation = term_sums(daily_allocation, "daily_allocation");
    const std::vector<double> selection = term_sums(daily_selection, "daily_selection");

    // The coefficients are laid on the same date order as r_p and h_p, since each linked sum pairs
    // return and coefficient by position.
    const std::vector<double> l_p = nb::values_on_dates(portfolio_linking, dates, "portfolio_linking");
    const std::vector<double> l_b = nb::values_on_dates(benchmark_linking, dates, "benchmark_linking");
    const double p_return = at::linked_sum(r_p, l_p);
    const double b_return = at::linked_sum(r_b, l_b);
    const double b_holding_return = at::linked_sum(h_b, l_b);
    // Defined as the remainder, so the benchmark's two leaves add up to its holding return: a
    // linked holding return of 0.050 and a linked return of 0.047 leave 0.003. For a cash
    // benchmark the category returns are 0, so the effect offsets the benchmark's whole return.
    const double b_look_through_impact = b_holding_return - b_return;
    std::vector<double> leverage(n_dates), trading(n_dates);
    // Both effects are daily at this point and are linked below with l_p, the coefficients that
    // also link the total and the holding return, so that the portfolio's figures are on one
    // scale.
    at::leverage_and_trading(r_p, m, h_p, leverage, trading);
    const double p_holding_return = at::linked_sum(h_p, l_p);
    const double trading_return = at::linked_sum(trading, l_p);
    const double p_leverage_return = at::linked_sum(leverage, l_p);

    // Categories in the order of the allocation terms; a category the
    // selection terms lack has a missing selection.
    py::dict selection_of;
    {
        // Sums and labels pair by position here, but are looked up by label below, so the two term
        // frames may order their columns differently.
        py::list labels(daily_selection.attr("columns"));
        for (std::size_t i = 0; i < selection.size(); ++i) selection_of[labels[i]] = selection[i];
    }
    py::list active;
    double active_return = 0.0;
    py::list allocation_labels(daily_allocation.attr("columns"));
    for (std::size_t i = 0; i < allocation.size(); ++i) {
        py::object category = allocation_labels[i];
        const double allocation_return = allocation[i];
        // A missing selection spreads: the category's own return becomes NaN, and so does the
        // excess return summed over the categories.
        const double selection_return = selection_of.contains(category)
                                            ? selection_of[category].cast<double>()
                                            : nb::module_attr(kModule, "NaN").cast<double>();
        py::list children;
        children.append(node(category + py::str("配置收益"), allocation_return));
        children.append(node(category + py::str("选择收益"), selection_return));
        // The category's value is the sum of its two leaves: allocation 0.004 and selection -0.001
        // give 0.003.
        active.append(node(category + py::str("收益"), allocation_return + selection_return, children));
        active_return += allocation_return + selection_return;
    }

    // Each list is filled before the node that holds it is made, and the order of the appends is
    // the order in which children appear in the result.
    py::list holding_children, benchmark_children, total_children;
    benchmark_children.append(node("基准收益", b_return));
    benchmark_children.append(node("穿透效应", b_look_through_impact));
    // The value is the running sum over the categories, not the difference of the two holding
    // returns. With no categories it is 0 with an empty list of children.
    holding_children.append(node("超额收益", active_return, active));
    holding_children.append(node("基准持仓收益", b_holding_return, benchmark_children));
    total_children.append(node("交易收益", trading_return));
    total_children.append(node("杠杆收益", p_leverage_return));
    total_children.append(node("持仓收益", p_holding_return, holding_children));
    // The tree is returned as a list with one root node, so the top level has the same shape as a
    // list of children.
    py::list result;
    result.append(node("总收益", p_return, total_children));
    return result;
}

// ---- the entry -----------------------------------------------------------------

// The category frames stand on `concerned_dates`, the linking on the daily
// returns' dates: where they differ, the argument at odds with the others is named.
void require_period_dates(const py::object& concerned, const py::object& p_daily_returns,
                          const py::object& b_daily_returns) {
    // Equal length, unique dates and every date found among the concerned ones together mean the
    // same set of dates in whatever order. Something other than a Series has no dates to compare
    // and counts as agreeing.
    auto same_dates = [&](const py::object& series) {
        if (!py::isinstance(series, nb::pd().attr("Series"))) return true;
        py::object index = series.attr("index");
        return py::len(index) == py::len(concerned) && nb::truthy(index.attr("is_unique")) &&
               nb::truthy(index.attr("isin")(concerned).attr("all")());
    };
    // One series at odds with the dates is named where it is read.
    if (same_dates(p_daily_returns) || same_dates(b_daily_returns)) return;
    // Past the return above both arguments are Series whose dates disagree with the concerned
    // ones, so reading an index is possible here. The portfolio's dates stand for both in the
    // message.
    py::object given = p_daily_returns.attr("index");
    // The two differences tell surplus dates from absent ones. If the index differs only by
    // repeated dates both are empty, and the message carries just its general sentence.
    py::object extra = concerned.attr("difference")(given), lacking = given.attr("difference")(concerned);
    auto dates_text = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " date" : " dates"); };
    // With one surplus and two absent dates the text reads "holds 1 date that the daily returns do
    // not have (the first ...) and lacks 2 dates of theirs (the first ...)"; with only one kind,
    // the "and" is left out.
    std::string said;
    if (py::len(extra) > 0)
        said += " holds " + dates_text(py::len(extra)) + " that the daily returns do not have (the first " +
                nb::label_text(extra[py::int_(0)]) + ")";
    if (py::len(lacking) > 0)
        said += std::string(said.empty() ? "" : " and") + " lacks " + dates_text(py::len(lacking)) +
                " of theirs (the first " + nb::label_text(lacking[py::int_(0)]) + ")";
    nb::raise_builtin(PyExc_ValueError, "Argument 'concerned_dates'" + said +
                                            ": the analysis dates are those of 'p_daily_returns' and "
                                            "'b_daily_returns'");
}

// Reads and checks the arguments, groups the portfolio and the benchmark by category, lays both on
// one common grid of dates and categories, and passes that grid with the daily returns to the
// decomposition. Bad input is therefore refused before either side is grouped.
py::object gainsplit_by_category_of_assets(py::object shift_daily_weights, py::object daily_returns,
                                           py::object b_type, py::object b_detail, py::object p_daily_returns,
                                           py::object b_daily_returns, py::object concerned_dates,
                                           py::object leverage_ratio) {
    const nb::Door door("gainsplit_by_category_of_assets");
    if (door.reads()) {
        const nb::CheckClock clock;
        // Each reading step returns the object that replaces the argument, so the order counts:
        // later steps work on what earlier ones converted.
        p_daily_returns = nb::require_numbers(p_daily_returns, "p_daily_returns");
        b_daily_returns = nb::require_numbers(b_daily_returns, "b_daily_returns");
        leverage_ratio = nb::require_numbers(leverage_ratio, "leverage_ratio");
        daily_returns = nb::require_numbers(daily_returns, "daily_returns", nb::NaN::missing);
        // A type that is no text is refused at once; an unknown one, where the benchmark is read.
        nb::require_text(b_type, "b_type");
        // What the grouping by asset type would refuse, read here once.
        nb::require_holding_series(shift_daily_weights, "shift_daily_weights");
        nb::require_holding_series(daily_returns, "daily_returns");
        nb::require_series_of_numbers(shift_daily_weights, "shift_daily_weights");
        nb::require_series_of_numbers(daily_returns, "daily_returns");
        shift_daily_weights = nb::refuse_unusable_weights(shift_daily_weights, "shift_daily_weights");
        // An empty portfolio holds nothing, and trails its benchmark by the benchmark's return.
        shift_daily_weights = nb::read_held(shift_daily_weights, "shift_daily_weights", nb::Days::each);
        daily_returns = nb::read_held(daily_returns, "daily_returns", nb::Days::each);
        // Two rows for one holding and date would offer two returns for a single weight.
        nb::refuse_repeated_rows(daily_returns, "daily_returns");
        p_daily_returns = nb::read_dated(p_daily_returns, "p_daily_returns", nb::Days::period);
        b_daily_returns = nb::read_dated(b_daily_returns, "b_daily_returns", nb::Days::period);
        leverage_ratio = nb::read_dated(leverage_ratio, "leverage_ratio", nb::Days::request);
        concerned_dates = nb::read_days(concerned_dates, "concerned_dates", nb::Days::request);
        nb::read_benchmark(b_type, b_detail, {"gainsplit_by_category_of_assets", "b_type", "b_detail"});
        // This has to follow the reads above, as it compares dates in their converted form.
        require_period_dates(concerned_dates, p_daily_returns, b_daily_returns);
        // The multipliers are thrown away; the call is made for its refusals, so that a bad ratio
        // fails here and not after the grouping. The decomposition computes them again.
        leverage_multipliers(leverage_ratio, concerned_dates);
    }
    // These checks stand outside the door's block, so they are reached even when the arguments
    // were not read again above.
    const nb::InputChecks checks("gainsplit_by_category_of_assets");
    {
        const nb::CheckClock clock;
        checks.weights(shift_daily_weights, "shift_daily_weights");
        checks.returns(daily_returns, "daily_returns");
        checks.leverage(leverage_ratio, "leverage_ratio");
        // The portfolio's daily returns are passed together with its weights and holding returns;
        // the benchmark has no such holdings here, hence the None values in the next call.
        checks.fund_returns(p_daily_returns, "p_daily_returns", shift_daily_weights, daily_returns, true);
        checks.fund_returns(b_daily_returns, "b_daily_returns", py::none(), py::none(), false);
        // On the requested dates, read as dates.
        checks.shifted_dating(shift_daily_weights, "shift_daily_weights", concerned_dates);
    }
    // Ties each kind of data to the argument it comes from. It is opened before the two groupings
    // below so that it is in force while both run.
    const nb::DataScope scope("gainsplit_by_category_of_assets",
                              {{nb::DataRole::holdings, "shift_daily_weights"},
                               {nb::DataRole::returns, "daily_returns"},
                               {nb::DataRole::benchmark, "b_detail"},
                               {nb::DataRole::period, "concerned_dates"}});
    py::tuple portfolio = nb::module_attr(kModule, "classify_by_asset_type")(shift_daily_weights,
                                                                             daily_returns, concerned_dates);
    // Holding nothing earns nothing on every date, which the grouping has no rows to tell.
    if (py::len(shift_daily_weights) == 0)
        nb::warn_unweighted_dates(shift_daily_weights, concerned_dates, "gainsplit_by_category_of_assets",
                                  "shift_daily_weights", py::none(), true);
    py::tuple benchmark =
        // Both sides are laid on their sorted dates: the benchmark's asked in order.
        nb::module_attr(kModule, "get_benchmark_category_weight_and_rtn")(
            b_type, b_detail, concerned_dates.attr("sort_values")());
    // Both pairs hold weights first and returns second, the order in which
    // get_benchmark_category_weight_and_rtn builds its own.
    py::object p_weights = portfolio[0], p_returns = portfolio[1];
    py::object b_weights = benchmark[0], b_returns = benchmark[1];

    // Each side may have categories the other lacks: the benchmark has no bond column unless it
    // holds bonds. Portfolio categories A and B with benchmark categories B and C give a grid of
    // A, B and C.
    py::object sectors = nb::sorted_label_union(p_weights.attr("columns"), b_weights.attr("columns"));
    py::object dates = nb::sorted_date_union(p_weights.attr("index"), b_weights.attr("index"));
    // All four frames get the same dates and sectors objects, which meets the decomposition's
    // demand for equal labels in equal order. Weights and returns go through different functions,
    // as a gap in a weight and a gap in a return are separate cases.
    py::object p_category_weights =
        nb::frame(nb::laid_weights(p_weights, dates, sectors, "p_category_weights"), dates, sectors);
    py::object b_category_weights =
        nb::frame(nb::laid_weights(b_weights, dates, sectors, "b_category_weights"), dates, sectors);
    py::object p_category_returns = nb::laid_returns(p_returns, dates, sectors);
    py::object b_category_returns = nb::laid_returns(b_returns, dates, sectors);
    // The daily returns are passed on without being laid on the grid; the decomposition lines them
    // up with its dates itself.
    return nb::module_attr(kModule, "_returns_decomposition_by_categories_of_assets")(
        p_category_weights, p_category_returns, b_category_weights, b_category_returns, p_daily_returns,
        b_daily_returns, leverage_ratio);
}

}  // namespace

// The attributes set below are what the functions above look up by name when they run, so renaming
// or dropping one that they use makes the call fail, not the import.
PYBIND11_MODULE(gainsplit, m) {
    py::options options;
    options.disable_function_signatures();
    // NumPy's C API has to be loaded before any code uses it, so this stands ahead of the rest of
    // the setup.
    nb::load_numpy_api();
    m.attr("Union") = py::module_::import("typing").attr("Union");
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    py::module_ constants = py::module_::import("norvane.const");
    m.attr("AssetType") = constants.attr("AssetType");
    m.attr("BenchmarkType") = constants.attr("BenchmarkType");
    // These imports run while this module is still loading. A module imported here that needed the
    // functions of gainsplit during its own import would not find them yet, since they are defined
    // further down.
    m.attr("classify_by_asset_type") =
        py::module_::import("norvane.analysis.classification").attr("classify_by_asset_type");
    py::module_ benchmark = py::module_::import("norvane.analysis.benchmark");
    m.attr("get_index_holding_return") = benchmark.attr("get_index_holding_return");
    m.attr("get_yield_daily_returns") = benchmark.attr("get_yield_daily_returns");
    m.attr("maybe_bond_index") = py::module_::import("norvane.marketdata.secmaster").attr("maybe_bond_index");
    m.attr("bhb_attribution") = py::module_::import("norvane.analysis.tiltpick").attr("bhb_attribution");
    // Read back by the decomposition as the selection of a category that has no selection term.
    m.attr("NaN") = py::float_(std::nan(""));

    nb::def(m, "get_benchmark_category_weight_and_rtn", &get_benchmark_category_weight_and_rtn,
            doc::get_benchmark_category_weight_and_rtn, py::arg("benchmark_type"),
            py::arg("benchmark_detail"), py::arg("dates"));
    // The ratio defaults to None, which means a multiplier of 1 on every date.
    nb::def(m, "gainsplit_by_category_of_assets", &gainsplit_by_category_of_assets,
            doc::gainsplit_by_category_of_assets, py::arg("shift_daily_weights"), py::arg("daily_returns"),
            py::arg("b_type"), py::arg("b_detail"), py::arg("p_daily_returns"), py::arg("b_daily_returns"),
            py::arg("concerned_dates"), py::arg("leverage_ratio") = py::none());
    // Registered although its name marks it as internal, because the entry reaches it through the
    // module. The ratio has no default here, so a direct caller must pass None for a portfolio
    // without leverage.
    nb::def(m, "_returns_decomposition_by_categories_of_assets",
            &_returns_decomposition_by_categories_of_assets, "", py::arg("p_category_weights"),
            py::arg("p_category_returns"), py::arg("b_category_weights"), py::arg("b_category_returns"),
            py::arg("p_daily_returns"), py::arg("b_daily_returns"), py::arg("leverage_ratio"));
}
