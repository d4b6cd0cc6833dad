// The bond Campisi analysis of one request: the bond side of the portfolio and
// of its benchmark, the daily and linked Campisi attribution, the category
// decomposition of the run, and the report as nested dicts and lists.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis_doc.hpp"
#include "bridge/bridge.hpp"
#include "core/holdings/plausibility.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = analysis_doc;
using namespace pybind11::literals;

namespace {

// Imported names and the module's own functions are read from the module when
// a function runs: a replacement made there is what runs.
constexpr const char* kModule = "norvane.analysis.campisi.analysis";

const char* const TERM_COLUMNS[] = {"income_return",      "coupon_return", "premium_discount_return",
                                    "yield_curve_return", "shift_return",  "twist_return",
                                    "spread_return",      "total",         "residual"};
const char* const RATING_KEYS[] = {"implied_rate_modified_duration", "implied_rate_weight",
                                   "implied_rate_spread_return"};
const char* const SECTOR_KEYS[] = {"sector_modified_duration", "sector_weight", "sector_spread_return"};
const char* const SPREAD_COLUMNS[] = {"portfolio_modified_duration", "benchmark_modified_duration",
                                      "active_modified_duration",    "spread_return",
                                      "allocation_return",           "selection_return"};

constexpr const char* kBenchmarkRequired =
    "bond_campisi_analysis needs a benchmark description (benchmark_info), a dict of one of these forms: "
    "{\"type\": \"index\", \"detail\": an index or bond id}, "
    "{\"type\": \"mixed_index\", \"detail\": {index id: weight, ...} with weights summing to 1}, "
    "{\"type\": \"yield_rate\", \"detail\": a rate id such as \"YIELD1Y\"}, "
    "{\"type\": \"cash\", \"detail\": a daily return}";

py::object zeros_named_returns(const py::object& dates) {
    return nb::pd().attr("Series")(0.0, "index"_a = dates, "name"_a = "returns");
}

// ---- zero terms ----------------------------------------------------------------

py::dict get_empty_attribution_terms(py::object dates) {
    const nb::Door door("get_empty_attribution_terms");
    if (door.reads()) dates = nb::read_days(dates, "dates", nb::Days::once);
    py::object pd = nb::pd();
    // Each frame on an index object of its own: renaming one frame's dates in
    // place must leave the others alone.
    auto zeros = [&](const py::list& columns) {
        return pd.attr("DataFrame")(0, "index"_a = pd.attr("Index")(dates), "columns"_a = columns);
    };
    py::dict out;
    py::list terms;
    for (const char* c : TERM_COLUMNS) terms.append(py::str(c));
    out["terms"] = zeros(terms);
    for (const char* key : RATING_KEYS) out[key] = zeros(nb::text_list({"A"}));
    for (const char* key : SECTOR_KEYS) out[key] = zeros(nb::text_list({"国债"}));
    return out;
}

// ---- report trees ----------------------------------------------------------------

// The levels below a node, each a mapping of factor names to the level below
// it (or None), read whole where the tree is entered. Whether any factor is named.
bool read_levels(const py::object& level) {
    if (level.is_none()) return false;
    nb::require_mapping(level, "sub_level", "factor name to its own level (or None)");
    bool named = false;
    for (py::handle item : level.attr("items")()) {
        read_levels(item[py::int_(1)]);
        named = true;
    }
    return named;
}

py::dict to_list_impl(py::object attr_result, py::object sub_level, py::object name) {
    const nb::Door door("to_list_impl");
    if (door.reads() && (read_levels(sub_level) || !name.is_none()))
        nb::require_frame(attr_result, "attr_result");
    py::dict node;
    node["factor"] = name;
    if (name.is_none()) {
        node["portfolio"] = py::none();
        node["benchmark"] = py::none();
        node["active"] = py::none();
    } else {
        py::object loc = attr_result.attr("loc");
        for (const char* col : {"portfolio", "benchmark", "active"})
            node[col] = loc[py::make_tuple(name, py::str(col))];
    }
    if (sub_level.is_none()) {
        node["children"] = py::none();
        return node;
    }
    py::list children;
    node["children"] = children;
    py::object recurse = nb::module_attr(kModule, "to_list_impl");
    for (py::handle item : sub_level.attr("items")())
        children.append(recurse(attr_result, item[py::int_(1)], item[py::int_(0)]));
    return node;
}

py::object _convert_summary_to_list(py::object campisi_summary) {
    const nb::Door door("_convert_summary_to_list");
    if (door.reads()) nb::require_frame(campisi_summary, "campisi_summary");
    auto pair = [](const char* a, const char* b) {
        py::dict d;
        d[a] = py::none();
        d[b] = py::none();
        return d;
    };
    py::dict total;
    total["income_return"] = pair("coupon_return", "premium_discount_return");
    total["yield_curve_return"] = pair("twist_return", "shift_return");
    total["spread_return"] = pair("selection_return", "allocation_return");
    total["residual"] = py::none();
    py::dict model_level;
    model_level["total"] = total;
    py::object root = nb::module_attr(kModule, "to_list_impl")(campisi_summary, model_level, py::none());
    return root[py::str("children")][py::int_(0)];
}

// ---- the bond side of the portfolio ----------------------------------------------------

py::object bond_holding_return(const py::object& pp, const py::object& bond) {
    py::object weights = pp.attr("shifted_asset_weight");
    py::object levels = weights.attr("index").attr("get_level_values")("asset_type");
    if (!nb::truthy(levels.attr("__contains__")(bond))) return zeros_named_returns(pp.attr("dates"));
    py::object w = weights.attr("xs")(bond, "level"_a = "asset_type");
    py::object r = pp.attr("asset_holding_return").attr("xs")(bond, "level"_a = "asset_type");
    py::object sums = (w * r).attr("groupby")("level"_a = "date").attr("sum")();
    py::object out = sums.attr("reindex")(pp.attr("dates"));
    out.attr("fillna")(0.0, "inplace"_a = true);
    return out;
}

// The raw bond weights held on `wdates`, or None when the weights hold no bond.
py::object raw_bond_weights(const py::object& pp, const py::object& bond, const py::object& wdates) {
    py::object raw = pp.attr("asset_weight");
    py::object bonds;
    try {
        bonds = raw.attr("xs")(bond, "level"_a = "asset_type");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::none();
    }
    py::object pivot = bonds.attr("reset_index")().attr("pivot")(
        "index"_a = "date", "columns"_a = "order_book_id", "values"_a = "weight");
    py::object out = pivot.attr("reindex")(wdates);
    out.attr("fillna")(0, "inplace"_a = true);

    // The first holding date may be an interbank make-up day, on which the
    // caller (on the exchange calendar) holds no weights: the bonds held then
    // are those of the last close before it.
    py::object first = wdates[py::int_(0)];
    py::object raw_dates = raw.attr("index").attr("get_level_values")("date");
    if (nb::truthy(raw_dates.attr("__contains__")(first))) return out;
    const std::vector<std::int64_t> first_day = nb::day_numbers(py::make_tuple(first), "wdates");
    if (nb::interbank_only_days(first_day).empty()) return out;
    py::object earlier = raw_dates[raw_dates.attr("__lt__")(first)];
    if (py::len(earlier) == 0) return out;
    py::object latest = earlier.attr("max")();
    py::object row = pivot.attr("reindex")(py::make_tuple(latest)).attr("fillna")(0);
    out.attr("iloc")[py::int_(0)] = row.attr("to_numpy")()[py::int_(0)];
    return out;
}

py::object rescaled(const py::object& weights, const py::object& ratio) {
    if (ratio.is_none()) return weights;
    // A series holds one ratio per holding date, by position; one number scales every row.
    if (py::isinstance(ratio, nb::pd().attr("Series")))
        return weights.attr("mul")(ratio.attr("to_numpy")(), "axis"_a = 0);
    return weights.attr("mul")(ratio);
}

// ---- the benchmark side -----------------------------------------------------------

void scale_in_place(const py::object& frame, const py::object& share) {
    nb::owned(PyNumber_InPlaceMultiply(frame.ptr(), share.ptr()));
}

// The bucket weight frame that weighs each average of `key`.
const char* weight_key_of(const std::string& key) {
    return key.rfind("implied_rate_", 0) == 0 ? "implied_rate_weight" : "sector_weight";
}

// A mixed benchmark's bond components: terms and bucket weights add up share
// by share; a bucket's duration and spread return are those of all its bonds
// across the components, weighted by share times bucket weight.
py::tuple mixed_bond_side(const py::object& pp, const py::list& components) {
    py::object dates = pp.attr("dates");
    py::object terms_of = nb::module_attr(kModule, "get_index_attribution_terms");
    py::object holding_return_of = nb::module_attr(kModule, "get_index_holding_return");
    py::object index_type = nb::module_attr(kModule, "BenchmarkType").attr("INDEX");
    const std::vector<std::string> keys = {"terms",        RATING_KEYS[0], RATING_KEYS[1], RATING_KEYS[2],
                                           SECTOR_KEYS[0], SECTOR_KEYS[1], SECTOR_KEYS[2]};
    auto is_sum_key = [](const std::string& k) {
        return k == "terms" || k == "implied_rate_weight" || k == "sector_weight";
    };

    py::dict combined;
    py::dict numerators;
    py::object bond_return = zeros_named_returns(dates);
    for (py::handle item : components) {
        py::object id = item[py::int_(0)], share = item[py::int_(1)];
        py::object returns = holding_return_of(id, dates);
        nb::owned(PyNumber_InPlaceAdd(bond_return.ptr(), (returns * share).ptr()));
        py::object one = terms_of(index_type, id, dates);
        for (const std::string& key : keys) one[py::str(key)].attr("index").attr("name") = "date";
        for (const std::string& key : keys) {
            if (!is_sum_key(key)) continue;
            py::object df = one[py::str(key)];
            scale_in_place(df, share);
            if (!combined.contains(key) || combined[py::str(key)].is_none()) {
                combined[py::str(key)] = df;
                // The other frames keep their places among the keys.
                if (key == "terms")
                    for (const std::string& k : keys)
                        if (k != key) combined[py::str(k)] = py::none();
            } else {
                combined[py::str(key)] = combined[py::str(key)].attr("add")(df, "fill_value"_a = 0.0);
            }
        }
        for (const std::string& key : keys) {
            if (is_sum_key(key)) continue;
            py::object w = one[py::str(weight_key_of(key))];  // already times the share
            py::object x = one[py::str(key)];
            py::object part = x.attr("mul")(w).attr("where")(w.attr("ne")(0), 0.0);
            numerators[py::str(key)] = numerators.contains(key)
                                           ? numerators[py::str(key)].attr("add")(part, "fill_value"_a = 0.0)
                                           : part;
        }
    }
    for (const std::string& key : keys) {
        if (is_sum_key(key)) continue;
        py::object w = combined[py::str(weight_key_of(key))];
        py::object num = numerators[py::str(key)].attr("reindex_like")(w);
        combined[py::str(key)] = num.attr("div")(w).attr("where")(w.attr("ne")(0), 0.0);
    }
    return py::make_tuple(combined, bond_return);
}

py::tuple benchmark_bond_side(const py::object& pp) {
    py::object kinds = nb::module_attr(kModule, "BenchmarkType");
    py::object type = pp.attr("benchmark_type"), detail = pp.attr("benchmark_detail");
    py::object dates = pp.attr("dates");
    auto none_side = [&](py::object bond_return) {
        return py::make_tuple(nb::module_attr(kModule, "get_empty_attribution_terms")(dates), bond_return);
    };
    if (nb::equals(type, kinds.attr("INDEX"))) {
        if (nb::index_kind(detail, kModule) != nb::IndexKind::equity)
            return py::make_tuple(
                nb::module_attr(kModule, "get_index_attribution_terms")(type, detail, dates),
                pp.attr("benchmark_holding_return"));
        return none_side(zeros_named_returns(dates));
    }
    if (nb::equals(type, kinds.attr("MIXED_INDEX"))) {
        py::list components;
        for (py::handle item : detail.attr("items")()) {
            if (nb::index_kind(item[py::int_(0)], kModule) != nb::IndexKind::equity) components.append(item);
        }
        if (py::len(components) == 0) return none_side(zeros_named_returns(dates));
        return mixed_bond_side(pp, components);
    }
    return none_side(pp.attr("benchmark_holding_return"));
}

// ---- the report -------------------------------------------------------------------

py::object value_or_none(const py::dict& values, py::handle key) {
    py::object value = nb::find_item(values, key);
    return value ? value : py::none();
}

py::list income_trends(const py::object& pp) {
    py::object asset_types = nb::module_attr(kModule, "AssetType");
    py::object one = py::int_(1);
    py::object p_returns = pp.attr("portfolio_daily_return"), b_returns = pp.attr("benchmark_daily_return");
    py::object p_cum = (p_returns + one).attr("cumprod")() - one;
    py::object b_cum = (b_returns + one).attr("cumprod")() - one;
    py::object non_cash =
        pp.attr("shifted_asset_weight")
            .attr("drop")(asset_types.attr("CASH"), "level"_a = "asset_type", "errors"_a = "ignore")
            .attr("groupby")("level"_a = "date")
            .attr("sum")();
    py::dict weights = non_cash.attr("to_dict")();
    py::dict benchmark = b_cum.attr("to_dict")();
    py::list portfolio = p_cum.attr("tolist")();
    py::list rows;
    py::ssize_t i = 0;
    for (py::handle date : pp.attr("dates")) {
        py::dict row;
        row["date"] = date.attr("strftime")("%Y-%m-%d");
        row["weight"] = value_or_none(weights, date);
        row["portfolio"] = portfolio[i++];
        row["benchmark"] = value_or_none(benchmark, date);
        rows.append(row);
    }
    return rows;
}

py::list spread_rows(const py::object& frame, const char* label_key, bool rename_other) {
    py::object columns = frame.attr("columns");
    std::vector<py::list> values;
    for (const char* c : SPREAD_COLUMNS) {
        if (!nb::truthy(columns.attr("__contains__")(c)))
            nb::raise_builtin(PyExc_AttributeError,
                              std::string("spread attribution has no column '") + c + "'");
        values.push_back(frame[py::str(c)].attr("tolist")());
    }
    py::list rows;
    py::ssize_t i = 0;
    for (py::handle label : frame.attr("index")) {
        py::dict row;
        row[label_key] = rename_other && nb::equals(label, py::str("other"))
                             ? py::str("无评级")
                             : py::reinterpret_borrow<py::object>(label);
        for (std::size_t c = 0; c < values.size(); ++c) row[SPREAD_COLUMNS[c]] = values[c][i];
        rows.append(row);
        ++i;
    }
    return rows;
}

// ---- the body ------------------------------------------------------------------------

// The closes after the first that the weights are held at: every date but
// the last, and each exchange trading day the daily returns leave out between
// them (the dating check tells it). The terms are dated by the close after
// each, so the date after a day left out earns from that day's close, as the
// Fundview holds it, and the day's own terms fall outside the period. Only
// days that skip a weekday ask the exchange calendar.
std::vector<std::int64_t> later_closes(const std::vector<std::int64_t>& days) {
    if (days.size() < 2) return {};
    std::vector<std::int64_t> closes(days.begin(), days.end() - 1);
    if (!norvane::core::holdings::calendar_needed(days)) return closes;
    for (std::int64_t day : nb::calendar_days("get_trading_dates", days.front(), days.back()))
        if (day < days.back() && !std::binary_search(days.begin(), days.end(), day)) closes.push_back(day);
    std::sort(closes.begin(), closes.end());
    return closes;
}

// What the analysis reads of a Fundview built elsewhere.
void read_view(const py::object& pp) {
    const nb::CheckClock clock;
    nb::require_member(pp, "pp", "shifted_asset_weight", "a Fundview");
    nb::refuse_unusable_weights(pp.attr("asset_weight"), "daily_weights");
    // The caller's daily returns when given: said by their own name, not the linking's.
    nb::require_series_of_numbers(pp.attr("portfolio_daily_return"), "daily_returns");
    nb::read_bond_side(pp.attr("benchmark_type"), pp.attr("benchmark_detail"), "benchmark_info",
                       "bond_campisi_analysis");
}

py::object _bond_campisi_analysis(py::object pp) {
    const nb::Door door("_bond_campisi_analysis");
    if (door.reads()) read_view(pp);
    py::object pd = nb::pd();
    py::object context = nb::module_attr(kModule, "analysis_context");
    py::object bond = nb::asset_type(kModule, "BOND");

    // The portfolio's bond side.
    py::object p_bond_daily_holding_return = bond_holding_return(pp, bond);
    py::object dates = pp.attr("dates");
    py::list holding;
    holding.append(nb::ask("bond.get_previous_trading_date", dates[py::int_(0)]));
    for (py::handle close :
         nb::datetime_index_from_days(later_closes(nb::day_numbers(dates, "daily_returns"))))
        holding.append(close);
    py::object wdates = nb::requested_dates(holding, "daily_returns");
    // A date without holdings earns the portfolio 0.0, a period wholly outside them too.
    nb::warn_unweighted_dates(pp.attr("asset_weight"), holding, "bond_campisi_analysis", "daily_weights",
                              dates);

    py::object p_bond_weights = raw_bond_weights(pp, bond, wdates);
    py::object p_attribution_terms, p_tiltpick_dict;
    if (p_bond_weights.is_none()) {
        // Zeros are the portfolio's terms, but a caller who expected bonds should hear of it.
        nb::log_warning(context.attr("logger"),
                        "bond_campisi_analysis: daily_weights hold no row of asset type %r; the "
                        "portfolio's Campisi terms are zero",
                        bond);
        p_tiltpick_dict = nb::module_attr(
            kModule, "get_empty_attribution_terms")(p_bond_daily_holding_return.attr("index"));
        p_attribution_terms = p_tiltpick_dict[py::str("terms")];
    } else {
        py::object rescaled_portfolio_weight = rescaled(p_bond_weights, pp.attr("shifted_leverage_ratio"));
        py::object last_date = pp.attr("dates")[py::int_(-1)];
        // The bonds without valuations were told of by their returns (the bond-return
        // kernel's own marker), which miss where the same valuations do.
        nb::DataGaps told_by_returns;
        py::tuple terms = nb::unpacked(nb::module_attr(kModule, "calc_portfolio_attribution_terms")(
                                           rescaled_portfolio_weight, "last_return_date"_a = last_date),
                                       2, "The result of calc_portfolio_attribution_terms");
        told_by_returns.close();
        p_attribution_terms = terms[0];
        p_tiltpick_dict = terms[1];
        // The terms run over every trading day of the span: one the daily
        // returns leave out is no date of the period (the dating check told it).
        const auto within = [&](const py::object& frame) {
            py::object in_period = frame.attr("index").attr("isin")(dates);
            return nb::truthy(in_period.attr("all")()) ? frame : frame[in_period];
        };
        p_attribution_terms = within(p_attribution_terms);
        for (auto [key, frame] : py::dict(p_tiltpick_dict))
            p_tiltpick_dict[key] = within(py::reinterpret_borrow<py::object>(frame));
    }

    // The benchmark's bond side; what its bonds lack is the benchmark's.
    nb::DataGaps benchmark_gaps;
    py::tuple b_side = benchmark_bond_side(pp);
    nb::report(nb::as_role(benchmark_gaps.close(), "bond_campisi_analysis", "benchmark_info",
                           nb::DataRole::benchmark));
    py::object b_terms_dict = b_side[0], b_bond_daily_holding_return = b_side[1];

    // Linking and attribution.
    py::object b_attribution_terms = b_terms_dict.attr("pop")("terms");
    py::object b_tiltpick_dict = b_terms_dict;
    context.attr("report_progress")("CAMPISI 分析");
    py::object linking = nb::module_attr(kModule, "linking_coef");
    auto linked_alone = [&](const py::object& returns) {
        return linking(returns, pd.attr("Series")(0.0, "index"_a = returns.attr("index")));
    };
    py::object portfolio_daily_return = pp.attr("portfolio_daily_return");
    py::object benchmark_daily_return = pp.attr("benchmark_daily_return");
    py::object portfolio_linking = linked_alone(portfolio_daily_return);
    py::object benchmark_linking = linked_alone(benchmark_daily_return);
    py::object attribution_terms_dict = nb::module_attr(kModule, "daily_campisi_attribution")(
        p_bond_daily_holding_return, p_attribution_terms, b_bond_daily_holding_return, b_attribution_terms);
    py::tuple linked =
        nb::unpacked(nb::module_attr(kModule, "multiperiod_campisi_attribution")(
                         p_bond_daily_holding_return, b_bond_daily_holding_return, attribution_terms_dict,
                         p_tiltpick_dict, b_tiltpick_dict, "portfolio_linking"_a = portfolio_linking,
                         "benchmark_linking"_a = benchmark_linking),
                     2, "The result of multiperiod_campisi_attribution");
    py::object overall_attribution = linked[0], spread_attribution = linked[1];

    py::object score = nb::module_attr(kModule, "credit_sector_score");
    py::cpp_function _index_rate_score(
        [score, pd](py::object index) {
            py::list scores;
            for (py::handle label : index) scores.append(score(label));
            return pd.attr("Index")(scores);
        },
        py::name("_index_rate_score"), py::arg("index"));
    py::object implied_rate_attribution = spread_attribution[py::str("implied_rate")];
    py::object sector_attribution = spread_attribution[py::str("sector")];
    for (const py::object& f : {implied_rate_attribution, sector_attribution})
        f.attr("sort_index")("key"_a = _index_rate_score, "inplace"_a = true, "ascending"_a = false);

    // The category decomposition of the run.
    context.attr("report_progress")("大类资产收益拆解");
    py::object gainsplit = context.attr("get_data")("gainsplit");
    if (gainsplit.is_none()) {
        gainsplit = nb::module_attr(kModule, "gainsplit_by_category_of_assets")(
            pp.attr("shifted_asset_weight"), pp.attr("asset_holding_return"), pp.attr("benchmark_type"),
            pp.attr("benchmark_detail"), portfolio_daily_return, benchmark_daily_return, pp.attr("dates"),
            "leverage_ratio"_a = pp.attr("shifted_leverage_ratio"));
        context.attr("set_data")("gainsplit", gainsplit);
    }

    // The report.
    context.attr("report_progress")("收集结果");
    py::list trends = income_trends(pp);
    py::object campisi_summary = nb::module_attr(kModule, "_convert_summary_to_list")(overall_attribution);
    // A date without holdings (told above) earns nothing, as the terms say.
    py::object held_dates = pp.attr("shifted_asset_weight").attr("index").attr("get_level_values")("date");
    py::object p_holding = pp.attr("portfolio_holding_return_no_leverage");
    p_holding = p_holding.attr("where")(p_holding.attr("index").attr("isin")(held_dates), 0.0);
    py::object p_hold_return = p_holding.attr("dot")(portfolio_linking);
    py::object b_hold_return = pp.attr("benchmark_holding_return").attr("dot")(benchmark_linking);
    py::object active_return = p_hold_return - b_hold_return;
    py::object total = overall_attribution.attr("loc")[py::str("total")];
    py::dict other;
    other["factor"] = "other";
    other["active"] = active_return - total[py::str("active")];
    other["benchmark"] = b_hold_return - total[py::str("benchmark")];
    other["portfolio"] = p_hold_return - total[py::str("portfolio")];
    other["children"] = py::none();
    campisi_summary[py::str("children")].attr("append")(other);

    py::dict excel_report;
    excel_report["income_trends"] = trends;
    py::dict attribution;
    attribution["campisi_summary"] = campisi_summary;
    attribution["rating_spread"] = spread_rows(implied_rate_attribution, "rating", true);
    attribution["sector_spread"] = spread_rows(sector_attribution, "sector", false);
    py::dict report;
    report["returns_decomposition"] = gainsplit;
    report["excel_report"] = excel_report;
    report["attribution"] = attribution;
    return report;
}

// ---- the entry ------------------------------------------------------------------------

// Whether the package's own Fundview is built from the entry's arguments (the
// run's memo holds none).
bool builds_fundview() {
    py::object build = nb::module_attr(kModule, "get_fundview_from_context");
    return build.is(nb::module_attr("norvane.analysis.fundview", "get_fundview_from_context")) &&
           nb::module_attr(kModule, "analysis_context").attr("get_data")("fundview").is_none();
}

// A Fundview built from these arguments would fail on them far from here (a
// None benchmark as a bare "not iterable", a leverage of 0 only when the
// report divides by it) or name them otherwise (its special returns are
// singular): said at the entry, when one is built from them.
void refuse_what_the_fundview_cannot_take(const py::object& benchmark_info, const py::object& leverage_ratio,
                                          const py::object& special_assets_return) {
    if (benchmark_info.is_none()) nb::raise("InvalidInput", kBenchmarkRequired);
    if (!special_assets_return.is_none()) nb::require_series(special_assets_return, "special_assets_return");
    const bool number = (PyLong_Check(leverage_ratio.ptr()) || PyFloat_Check(leverage_ratio.ptr())) &&
                        !PyBool_Check(leverage_ratio.ptr());
    if (number && PyObject_Not(leverage_ratio.ptr()) == 1)
        nb::raise_builtin(PyExc_ZeroDivisionError,
                          "Argument 'leverage_ratio' is 0: the holdings are divided by the leverage ratio");
}

// The benchmark's terms are its bonds': an index given alone is a bond index
// or a bond, read as the bond factor attribution reads its benchmark, and a
// mixed one holds one at least (the description itself read as the Fundview
// reads it).
void read_bond_benchmark(const py::object& benchmark_info) {
    nb::read_bond_side(benchmark_info[py::str("type")], benchmark_info[py::str("detail")], "benchmark_info",
                       "bond_campisi_analysis");
}

py::object bond_campisi_analysis(py::object daily_weights, py::object daily_returns,
                                 py::object benchmark_info, py::object leverage_ratio,
                                 py::object special_assets_return, py::object analysis_id) {
    const nb::Door door("bond_campisi_analysis");
    // Held to the end: the analyses called below take inputs checked here.
    const nb::InputChecks checks("bond_campisi_analysis");
    const nb::DataScope scope(
        "bond_campisi_analysis",
        {{nb::DataRole::holdings, "daily_weights"},
         {nb::DataRole::returns, "daily_weights"},
         {nb::DataRole::benchmark, "benchmark_info"},
         {nb::DataRole::period, daily_returns.is_none() ? "daily_weights" : "daily_returns"}});
    const bool building = door.reads() && builds_fundview();
    if (building) {
        refuse_what_the_fundview_cannot_take(benchmark_info, leverage_ratio, special_assets_return);
        // All that the Fundview built below would read, read here: it reads nothing again.
        py::tuple read = nb::module_attr("norvane.analysis.fundview", "_read_arguments")(
            daily_weights, benchmark_info, daily_returns, special_assets_return, leverage_ratio,
            "bond_campisi_analysis");
        daily_weights = read[0];
        daily_returns = read[1];
        special_assets_return = read[2];
        leverage_ratio = read[3];
        read_bond_benchmark(benchmark_info);
        checks.portfolio(daily_weights, daily_returns, leverage_ratio);
    }
    py::object pp = nb::module_attr(kModule, "get_fundview_from_context")(
        daily_weights, benchmark_info, daily_returns, special_assets_return, leverage_ratio);
    // The run's own Fundview was read where it was built; the one it holds is read here.
    if (door.reads() && !building) read_view(pp);
    if (building && !daily_returns.is_none())
        checks.fund_returns(daily_returns, "daily_returns", pp.attr("shifted_asset_weight"),
                            pp.attr("asset_holding_return"), true);
    py::object context = nb::module_attr(kModule, "analysis_context");
    if (nb::truthy(context)) return nb::module_attr(kModule, "_bond_campisi_analysis")(pp);

    // Only a label of the run's log lines, which the context shows whatever it is.
    py::object run = context.attr("do")(7, nb::module_attr(kModule, "AnalysisModel").attr("CAMPISI"),
                                        "analysis_id"_a = analysis_id);
    auto body = [&pp] { return nb::module_attr(kModule, "_bond_campisi_analysis")(pp); };
    std::optional<py::object> result = nb::run_within(run, body);
    // An error the run handled: the body once more, outside any run.
    return result ? *result : body();
}

}  // namespace

PYBIND11_MODULE(analysis, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    py::module_ typing = py::module_::import("typing");
    m.attr("Dict") = typing.attr("Dict");
    m.attr("List") = typing.attr("List");
    m.attr("datetime") = py::module_::import("datetime").attr("datetime");
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    py::module_ fundview = py::module_::import("norvane.analysis.fundview");
    m.attr("get_fundview_from_context") = fundview.attr("get_fundview_from_context");
    m.attr("Fundview") = fundview.attr("Fundview");
    py::module_ constants = py::module_::import("norvane.const");
    m.attr("BenchmarkType") = constants.attr("BenchmarkType");
    m.attr("AssetType") = constants.attr("AssetType");
    m.attr("credit_sector_score") =
        py::module_::import("norvane.analysis.ratingrank").attr("credit_sector_score");
    py::module_ secmaster = py::module_::import("norvane.marketdata.secmaster");
    m.attr("maybe_bond_index") = secmaster.attr("maybe_bond_index");
    m.attr("maybe_bond") = secmaster.attr("maybe_bond");
    m.attr("get_index_attribution_terms") =
        py::module_::import("norvane.analysis.campisi.benchstore").attr("get_index_attribution_terms");
    m.attr("get_index_holding_return") =
        py::module_::import("norvane.analysis.benchmark").attr("get_index_holding_return");
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    py::module_ campisi = py::module_::import("norvane.analysis.campisi.campisi");
    m.attr("multiperiod_campisi_attribution") = campisi.attr("multiperiod_campisi_attribution");
    m.attr("daily_campisi_attribution") = campisi.attr("daily_campisi_attribution");
    m.attr("calc_portfolio_attribution_terms") = campisi.attr("calc_portfolio_attribution_terms");
    m.attr("gainsplit_by_category_of_assets") =
        py::module_::import("norvane.analysis.gainsplit").attr("gainsplit_by_category_of_assets");
    py::object context = py::module_::import("norvane.analysis.context").attr("analysis_context");
    m.attr("analysis_context") = context;
    m.attr("AnalysisModel") = constants.attr("AnalysisModel");

    py::object decorator = context.attr("analysis_func")(7, constants.attr("AnalysisModel").attr("CAMPISI"));
    m.attr("bond_campisi_analysis") = decorator(nb::function(
        "bond_campisi_analysis", &bond_campisi_analysis, doc::bond_campisi_analysis, py::scope(m),
        py::sibling(py::none()), py::arg("daily_weights"), py::arg("daily_returns"),
        py::arg("benchmark_info") = py::none(), py::arg("leverage_ratio") = py::none(),
        py::arg("special_assets_return") = py::none(), py::arg("analysis_id") = py::none()));
    nb::def(m, "_bond_campisi_analysis", &_bond_campisi_analysis, doc::bond_campisi_analysis_body,
            py::arg("pp"), py::pos_only());
    nb::def(m, "get_empty_attribution_terms", &get_empty_attribution_terms, doc::get_empty_attribution_terms,
            py::arg("dates"));
    nb::def(m, "_convert_summary_to_list", &_convert_summary_to_list, doc::convert_summary_to_list,
            py::arg("campisi_summary"));
    nb::def(m, "to_list_impl", &to_list_impl, doc::to_list_impl, py::arg("attr_result"), py::arg("sub_level"),
            py::arg("name"));
}
