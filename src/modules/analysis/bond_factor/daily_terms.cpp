// Bond daily factor terms of norvane.analysis.bond_factor.attribution: market
// data of a list of bonds, daily holding returns, yield pricing and the
// one-day decomposition of each bond's return, the daily loop, and the
// weighting by a holding. The per-bond, per-day arithmetic is in core/bonds;
// the daily loop reads a CashFlowBuilder's cash flows without a Series per
// bond and day (cash_flows.cpp) and writes every day's terms into one block.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/attribution/holding.hpp"
#include "core/bonds/factor_terms.hpp"
#include "core/bonds/holding_returns.hpp"
#include "core/bonds/pricing.hpp"
#include "core/curves/by_date.hpp"
#include "core/curves/linear.hpp"
#include "core/rows.hpp"
#include "core/time/days.hpp"
#include "modules/analysis/bond_factor/attribution.hpp"

namespace norvane::bond_factor {

namespace bonds = norvane::core::bonds;
using namespace pybind11::literals;
using norvane::core::Panel;
using norvane::core::attribution::sums_by_date;
using norvane::core::rows::Aligned;
using norvane::core::rows::date_positions;
using norvane::core::rows::positions;
using norvane::core::rows::RowGrid;
using norvane::core::rows::RowKeys;

using norvane::core::curves::CurvesByDate;
using norvane::core::curves::LinearCurve;

namespace {

// A lookup key, not display text: collect_data passes it to bond.get_yield_curves twice, once for
// the "yield_curve" kind and once for "spot_rate_curve". It has to match the data source's curve
// name character for character.
constexpr const char* kTreasuryCurve = "中债国债收益率曲线";
constexpr const char* kNoBonds = "持仓中没有可供分析的债券";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fetched in one request by collect_data, which itself edits just coupon_frequency, coupon_method
// and coupon_rate. The frame then goes on to the CashFlowBuilder and, for coupon_frequency, to the
// decomposition, so a field dropped here is missed far from this list.
constexpr std::array<const char*, 9> kBasicFields{
    "sector1",       "coupon_frequency", "coupon_rate",           "coupon_method", "value_date",
    "maturity_date", "maturity_year",    "initial_maturity_date", "par_value"};
// The columns that the later steps read by name from one valuation frame: the holding returns take
// prices, accrued interest and principal, the decomposition takes ytm, time_to_maturity and
// curve_name, and the classification takes implied_credit_rate. A name removed here surfaces as a
// KeyError in one of those steps.
constexpr std::array<const char*, 9> kValuationFields{
    "accrued_interest_intraday", "accrued_interest_eod", "residual_principal",
    "dirty_price_eod",           "clean_price",          "ytm",
    "time_to_maturity",          "curve_name",           "implied_credit_rate"};
// The model's terms, then one key-rate term per key tenor.
constexpr std::array<const char*, bonds::kKeyRate0> kModelTerms{
    "change_return",   "carry_return",     "spread_return",      "interest_rate_return",
    "duration_return", "convexity_return", "higher_order_return"};
// Joined at compile time, with the key-rate names starting at index kKeyRate0. The order is a
// contract with the kernel: decompose_day has factor_terms write plain doubles by column number
// and these names are attached afterwards by position, so reordering them would relabel numbers
// without any error.
constexpr std::array<const char*, bonds::kTermCount> kTermColumns = [] {
    std::array<const char*, bonds::kTermCount> out{};
    std::copy(kModelTerms.begin(), kModelTerms.end(), out.begin());
    std::copy(kKeyRateColumns.begin(), kKeyRateColumns.end(), out.begin() + bonds::kKeyRate0);
    return out;
}();

// The returns that lead a bond-day's terms.
constexpr std::array<const char*, 4> kReturnColumns{"holding_return", "clean_return", "coupon_return",
                                                    "residual_return"};

py::list bond_id_pair() {
    return nb::text_list({"order_book_id", "date"});
}

// "YYYY-MM-DD - YYYY-MM-DD" of two timestamps.
std::string span_text(const py::object& start, const py::object& end) {
    return py::cast<std::string>(start.attr("strftime")("%Y-%m-%d")) + " - " +
           py::cast<std::string>(end.attr("strftime")("%Y-%m-%d"));
}

// At most the first three names joined by ",".
std::string first_three(py::handle names) {
    py::list head;
    for (py::handle n : names) {
        // Stops before a fourth name is taken, so the ids a, b, c, d give "a,b,c" and an empty
        // input gives an empty text. This keeps error messages short for long bond lists.
        if (py::len(head) == 3) break;
        head.append(n);
    }
    return py::cast<std::string>(py::str(",").attr("join")(head));
}

// ---- classification exposure ------------------------------------------------

std::vector<std::int32_t> bond_codes(const py::object& index, py::ssize_t level, nb::Labels& labels);

}  // namespace

py::object get_classification_exposure(py::object china_valuations) {
    const nb::Door door("get_classification_exposure");
    if (door.reads()) {
        nb::require_frame(china_valuations, "china_valuations");
        china_valuations = nb::read_held(china_valuations, "china_valuations", nb::Days::each);
    }
    py::object pd = nb::pd();
    py::object index = china_valuations.attr("index");
    py::object ids = index.attr("get_level_values")("order_book_id");
    py::object bond_list = ids.attr("unique")().attr("tolist")();
    py::object answer = nb::ask_call("bond.get_sector_classification", py::make_tuple(bond_list),
                                     py::dict("standard"_a = "ch_concept", "level"_a = 1));
    py::object sectors;
    // With no classification at all every bond falls into the class "其他", so the exposures can
    // still be built from the ratings alone.
    if (answer.is_none()) {
        sectors = pd.attr("Series")("其他", "index"_a = bond_list, "name"_a = "sector", "dtype"_a = "object");
    } else {
        // The first row of a bond holds. Duplicates have to go before the reindex below, since
        // pandas refuses to reindex an axis with repeated labels.
        py::object first = answer[~answer.attr("index").attr("duplicated")()];
        // Two cases end in "其他" here: a bond the answer does not list, which reindex adds as
        // missing, and a bond listed with an empty sector.
        sectors = first["sector"].attr("reindex")(bond_list).attr("fillna")("其他");
    }
    // Labels are made once per (bond, rating) pair met, in the order of the rows.
    nb::Labels bonds;
    // The bond level is found by name and then used by position, as bond_codes takes a level
    // number.
    const int bond_level = py::cast<int>(index.attr("names").attr("index")("order_book_id"));
    const std::vector<std::int32_t> bond_code = bond_codes(index, bond_level, bonds);
    py::list sector_of_bond = sectors.attr("reindex")(bonds.index()).attr("tolist")();
    const nb::Factorized ratings = nb::factorize(china_valuations["implied_credit_rate"], false);
    const std::vector<std::int64_t>& rating_code = ratings.codes;
    py::list rating_text = ratings.uniques.attr("tolist")();
    // One more than the ratings present, so that a missing rating (code -1) has its own slot 0 in
    // the pair key below.
    const auto n_ratings = static_cast<std::int64_t>(py::len(rating_text)) + 1;
    std::unordered_map<std::int64_t, std::int32_t> label_of_pair;
    nb::Labels labels;
    std::vector<std::int32_t> codes(bond_code.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // A bond and a rating packed into one integer. With three ratings n_ratings is 4, so bond
        // 2 with rating code 1 gives 2 * 4 + 1 + 1 = 10 and bond 2 without a rating gives 8.
        // Rating slots run from 0 to 3 and cannot spill into the next bond's range.
        const std::int64_t key = static_cast<std::int64_t>(bond_code[i]) * n_ratings + rating_code[i] + 1;
        // The text is built just for a pair not met before; later rows of the pair reuse its code.
        // Two bonds of the same sector and rating are different pairs but produce the same text,
        // for which labels.code gives the same column.
        auto [at, fresh] = label_of_pair.try_emplace(key, 0);
        if (fresh) {
            py::str sector = py::str(sector_of_bond[static_cast<std::size_t>(bond_code[i])]);
            py::str rating = rating_code[i] < 0
                                 ? py::str("无评级")
                                 : py::str(rating_text[static_cast<std::size_t>(rating_code[i])]);
            at->second = labels.code(sector + py::str("-") + rating);
        }
        codes[i] = at->second;
    }
    py::object columns = pd.attr("Index")(labels.index(), "dtype"_a = "object");
    const std::size_t k = labels.size();
    std::vector<double> cells(codes.size() * k, 0.0);
    // The block is row-major with k columns, so row 2 with code 1 in a frame of three columns sets
    // cell 2 * 3 + 1 = 7. One cell is set per row, hence a row sums to 1.
    for (std::size_t i = 0; i < codes.size(); ++i) cells[i * k + static_cast<std::size_t>(codes[i])] = 1.0;
    return nb::frame(cells, index.attr("set_names")(bond_id_pair()), columns);
}

namespace {

// ---- market data --------------------------------------------------------------

// A long curve frame (rows per date and tenor point) as dates x tenors.
py::object curve_by_date(py::object curves) {
    // Two routes lead to the same shape. When the dates share one tenor list, the rates are laid
    // out directly in date order; otherwise pandas pivots the rows and fills the gaps. The first
    // route keeps the tenors in their delivered order, the second sorts them.
    py::object pd = nb::pd(), np = nb::np();
    py::object dates = pd.attr("DatetimeIndex")(curves.attr("index").attr("get_level_values")("date"));
    const std::vector<std::int64_t> stamps = nb::stamps_of(dates, nb::NaT::no_stamp, "curves");
    const nb::DoubleArray tenor = nb::as_doubles(curves["tenor"]);
    const nb::DoubleArray rate = nb::as_doubles(curves["rate"]);
    const std::size_t n = stamps.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability matters: within a date the rows keep their delivered order, and the comparison of
    // tenor lists below goes position by position. An unstable sort could shuffle the tenors of a
    // date and pair rates with the wrong columns.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return stamps[a] < stamps[b]; });
    // Every date with the same tenors in the same order: one row per date, the
    // tenors as delivered.
    std::vector<std::size_t> starts;
    // Collects where each date begins in the sorted order. Six rows over two dates with three
    // tenors each give starts {0, 3}, and the width below is then 3; with a single date the width
    // is the whole length n.
    for (std::size_t i = 0; i < n; ++i)
        if (i == 0 || stamps[order[i]] != stamps[order[i - 1]]) starts.push_back(i);
    bool same = n > 0;
    const std::size_t width = starts.size() > 1 ? starts[1] : n;
    // A date with more or fewer points than the first one settles the matter at once. Checking the
    // length before the tenors also keeps the inner loop inside the date's own rows.
    for (std::size_t g = 0; g < starts.size() && same; ++g) {
        const std::size_t end = g + 1 < starts.size() ? starts[g + 1] : n;
        if (end - starts[g] != width) {
            same = false;
            break;
        }
        // Written as a negated equality so that a NaN tenor counts as a difference, since NaN
        // equals nothing, and sends the frame to the pandas route.
        for (std::size_t j = 0; j < width; ++j)
            if (!(tenor.data()[order[starts[g] + j]] == tenor.data()[order[j]])) same = false;
    }
    // Equal widths mean n is the number of dates times width, so the rates read in sorted order
    // already form the row-major block. Empty input has same == false and does not get here.
    if (same) {
        std::vector<double> cells(n);
        for (std::size_t i = 0; i < n; ++i) cells[i] = rate.data()[order[i]];
        std::vector<double> x(width);
        for (std::size_t j = 0; j < width; ++j) x[j] = tenor.data()[order[j]];
        std::vector<std::int64_t> row_stamps;
        for (std::size_t s : starts) row_stamps.push_back(stamps[order[s]]);
        py::object index = pd.attr("DatetimeIndex")(nb::int64_array(row_stamps), "name"_a = "date");
        py::object columns = pd.attr("Index")(py::array_t<double>(static_cast<py::ssize_t>(width), x.data()),
                                              "name"_a = "tenor");
        return nb::frame(cells, index, columns);
    }
    py::object keys = pd.attr("MultiIndex")
                          .attr("from_arrays")(py::make_tuple(dates, curves["tenor"]),
                                               "names"_a = nb::text_list({"date", "tenor"}));
    py::object long_rates = pd.attr("Series")(rate, "index"_a = keys);
    // Sorts by date alone with a stable method, leaving the tenors of a date in the order they
    // came.
    long_rates =
        long_rates.attr("sort_index")("level"_a = 0, "sort_remaining"_a = false, "kind"_a = "mergesort");
    // unstack puts the union of the tenors in the columns, and a tenor that a date lacks takes the
    // rate of the next shorter tenor of that date. A date with 2.0 at 1 year, nothing at 2 and 2.4
    // at 3 reads 2.0 at 2 years. A gap before a date's first point stays NaN, and a repeated
    // (date, tenor) pair makes unstack raise.
    return long_rates.attr("unstack")("tenor").attr("ffill")("axis"_a = 1);
}

// The run's CashFlowBuilder of these bonds and dates: built once per analysis
// run (its memo), since a builder only reads what it fetched and computed.
py::object cash_flow_builder_of_run(const py::object& bond_list, const py::object& basic_infos,
                                    const py::object& chinabond_valuations, const py::object& trading_dates) {
    // The class is looked up on the module at call time and is part of the memo key below, so a
    // builder made by one class is not handed out after another class has taken that name.
    py::object builder_class = nb::module_attr(kModule, "CashFlowBuilder");
    const auto build = [&] {
        return builder_class(bond_list, basic_infos, chinabond_valuations, trading_dates);
    };
    // A bond list that is no list or tuple may be spent by reading it; ids that do not hash make no key.
    if (!PyList_Check(bond_list.ptr()) && !PyTuple_Check(bond_list.ptr())) return build();
    py::object context = nb::module_attr(kModule, "analysis_context");
    const std::vector<std::int64_t> stamps = nb::stamps_of(trading_dates, nb::NaT::no_stamp, "trading_dates");
    py::tuple dates(stamps.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) dates[i] = py::int_(stamps[i]);
    // The key holds the class, the bonds in their order and the date stamps. basic_infos and the
    // valuations are not in it, so within one analysis context they must follow from the bonds and
    // dates; a caller that varies them for the same bonds and dates would get the builder kept
    // first.
    py::object key = py::make_tuple("CashFlowBuilder", builder_class, py::tuple(bond_list), dates);
    // A result of -1 means that hashing raised and a Python error is pending. A TypeError stands
    // for an unhashable id: it is cleared, as a pending error would disturb the next Python call,
    // and the builder is made without being kept. Other errors travel on.
    if (PyObject_Hash(key.ptr()) == -1) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return build();
    }
    py::object kept = context.attr("get_data")(key);
    // None is read as "nothing kept yet" for this key.
    if (!kept.is_none()) return kept;
    py::object builder = build();
    context.attr("set_data")(key, builder);
    return builder;
}

}  // namespace

// Gathers the market data for a span, starting one trading day before start_date because a day's
// terms are measured from the day before. Valuations come in as an argument, the rest is fetched
// here, and a missing answer ends in an error naming the data and the span. The result is a tuple
// of eight that daily_bond_factor_attribution_terms unpacks by position, so its order is part of
// the interface.
py::object collect_data(py::object bond_list, py::object start_date, py::object end_date,
                        py::object chinabond_valuations) {
    const nb::Door door("collect_data");
    if (door.reads()) {
        nb::require_given_ids(bond_list, "bond_list", "collect_data");
        nb::require_frame(chinabond_valuations, "chinabond_valuations");
        chinabond_valuations = nb::read_held(chinabond_valuations, "chinabond_valuations", nb::Days::each);
        std::tie(start_date, end_date) = nb::read_span(start_date, end_date, "collect_data");
    }
    py::object start = nb::timestamp(start_date), end = nb::timestamp(end_date);
    py::object basic_infos = nb::ask_call("bond.get_basic_info", py::make_tuple(bond_list),
                                          py::dict("fields"_a = nb::text_list(kBasicFields)));
    if (basic_infos.is_none()) nb::raise("InvalidInput", kNoBonds);
    // Zero-coupon by frequency, whatever the method says: edited on a copy, the answer being the call's.
    basic_infos = basic_infos.attr("copy")();
    // Called as a method to get pandas' elementwise mask, which then selects rows in loc.
    py::object zero = basic_infos["coupon_frequency"].attr("__eq__")(0);
    py::object loc = basic_infos.attr("loc");
    loc[py::make_tuple(zero, "coupon_method")] = "zero_coupon";
    // The rate is set to 0 just where the frequency is 0 and the rate is missing. A bond that pays
    // coupons but lacks a rate keeps its NaN, and a given rate is left as it is.
    py::object no_rate = zero & basic_infos["coupon_rate"].attr("isna")();
    loc[py::make_tuple(no_rate, "coupon_rate")] = 0;

    // The base date of the span. It is used for the calendar, both government curves, the
    // exposures and the issuer curves alike; if one of them began at start instead, the first day
    // would have no previous side.
    py::object pre_start = nb::timestamp(nb::ask("bond.get_previous_trading_date", start));
    py::object trading_dates = nb::pd().attr("DatetimeIndex")(
        nb::pd().attr("to_datetime")(nb::ask("bond.get_trading_dates", pre_start, end)));
    // Reached through the module attribute rather than by a direct C++ call, so a function put in
    // its place on the module is the one that runs.
    py::object classification_exposures =
        nb::module_attr(kModule, "get_classification_exposure")(chinabond_valuations);
    const std::string span = span_text(pre_start, end);

    py::object gov_curves = nb::ask("bond.get_yield_curves", kTreasuryCurve, "yield_curve", pre_start, end);
    if (gov_curves.is_none()) nb::raise("NoData", "缺失中债国债到期收益率曲线数据: " + span);
    gov_curves = curve_by_date(gov_curves);
    py::object gov_spot_curves =
        nb::ask("bond.get_yield_curves", kTreasuryCurve, "spot_rate_curve", pre_start, end);
    if (gov_spot_curves.is_none()) nb::raise("NoData", "缺失中债国债即期收益率曲线数据: " + span);
    gov_spot_curves = curve_by_date(gov_spot_curves);

    // The same "short" valuation type as in _get_china_bond_valuation, so that exposures and
    // valuations describe a bond on the same basis.
    py::object exposures =
        nb::client_fn("bond.get_exposure")(bond_list, pre_start, end, "valuation_type"_a = "short");
    if (exposures.is_none()) nb::raise("NoData", "缺失债券暴露度: " + first_three(bond_list) + " 在 " + span);

    // The issuer curves to fetch are those the valuations name, each once. Rows without a curve
    // name are dropped here and get curve code -1 in ValuationColumns.
    py::object curve_list =
        chinabond_valuations["curve_name"].attr("dropna")().attr("unique")().attr("tolist")();
    py::object curve_data = nb::client_fn("bond.get_yield_curves")(curve_list, "yield_curve", pre_start, end);
    if (curve_data.is_none())
        nb::raise("NoData", "缺失收益率曲线数据: " + first_three(curve_list) + " 在 " + span);

    py::object builder =
        cash_flow_builder_of_run(bond_list, basic_infos, chinabond_valuations, trading_dates);
    return py::make_tuple(basic_infos, gov_curves, gov_spot_curves, exposures, builder, trading_dates,
                          classification_exposures, curve_data);
}

namespace {

// ---- holding returns -----------------------------------------------------------

// Each row's bond in `labels`' codes: one level of a MultiIndex, or a flat index.
std::vector<std::int32_t> bond_codes(const py::object& index, py::ssize_t level, nb::Labels& labels) {
    // On a flat index the level argument plays no part and each label is looked up in turn. New
    // labels get the next code, so running this on several indexes with one Labels object gives a
    // bond the same code in each of them, and the number of codes can grow with every call.
    if (!py::isinstance(index, nb::pd().attr("MultiIndex"))) {
        std::vector<std::int32_t> out;
        out.reserve(py::len(index));
        for (py::handle v : index.attr("to_list")()) out.push_back(labels.code(v));
        return out;
    }
    // On a MultiIndex the distinct level values are coded once and the rows mapped through them,
    // far fewer lookups than one per row. A level can hold values that no row uses; they get a
    // code too, so having a code does not prove that a bond has a row.
    std::vector<std::int32_t> of_level;
    for (py::handle v : nb::level_labels(index, level).attr("to_list")()) of_level.push_back(labels.code(v));
    const std::vector<std::int64_t> codes = nb::level_codes(index, level);
    std::vector<std::int32_t> out(codes.size());
    // pandas marks a missing label with code -1, which is passed on as -1 rather than used as a
    // position.
    for (std::size_t i = 0; i < codes.size(); ++i)
        out[i] = codes[i] < 0 ? -1 : of_level[static_cast<std::size_t>(codes[i])];
    return out;
}

// Nanosecond stamps of one level of a MultiIndex, through the level's values;
// an index without that level, or a missing date (NaT), is refused naming the
// frame's argument.
std::vector<std::int64_t> level_stamps(const py::object& index, py::ssize_t level, const char* name) {
    // Checked before the level is touched so that a flat index gives a readable error: with level
    // 1 and an index of one level the message ends in "got an index of 1 level".
    const auto levels = py::cast<py::ssize_t>(index.attr("nlevels"));
    if (levels <= level)
        nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name +
                                                "' must be indexed by the levels ('order_book_id', 'date'), "
                                                "got an index of " +
                                                std::to_string(levels) +
                                                (levels == 1 ? " level" : " levels"));
    // A NaT can sit in two places, and both are refused: as a value of the level, caught here, or
    // as a row code below 0, caught in the loop. Later steps can thus use the stamps without
    // testing for missing dates.
    const std::vector<std::int64_t> of_level =
        nb::stamps_of(nb::level_labels(index, level), nb::NaT::refused, name);
    const std::vector<std::int64_t> codes = nb::level_codes(index, level);
    std::vector<std::int64_t> out(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] < 0)
            nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name +
                                                    "' holds a missing date (NaT) in its date level");
        out[i] = of_level[static_cast<std::size_t>(codes[i])];
    }
    return out;
}

}  // namespace

namespace {

// The valuation columns the holding returns read, each row with its bond's
// code; a missing id is a bond of its own (the last code), as a pandas group
// would not have it.
struct HoldingInputs {
    // Holds the real ids alone. The extra code for rows without an id has no label here, so it
    // must not be passed to ids.label.
    nb::Labels ids;
    std::vector<std::int64_t> bond, stamp;
    nb::DoubleArray aii, aie, res, dirty, clean;
    // Real ids plus one, whether or not a row lacks its id. With three ids the codes 0 to 2 are
    // bonds, 3 collects the rows without an id, and n_bonds is 4. final_payment_rows relies on
    // this when it drops the last code.
    std::int64_t n_bonds = 0;

    explicit HoldingInputs(const py::object& valuations) {
        nb::require_frame(valuations, "chinabond_valuations");
        py::object index = valuations.attr("index");
        const int bond_level = py::cast<int>(index.attr("names").attr("index")("order_book_id"));
        const std::vector<std::int32_t> codes = bond_codes(index, bond_level, ids);
        const auto missing = static_cast<std::int32_t>(ids.size());
        bond.assign(codes.begin(), codes.end());
        for (auto& b : bond)
            if (b < 0) b = missing;
        n_bonds = missing + 1;
        // The bond level above is found by name, while the date is taken from position 1. A frame
        // with the two levels swapped would therefore be read wrongly or refused here.
        stamp = level_stamps(index, 1, "chinabond_valuations");
        aii = nb::as_doubles(valuations["accrued_interest_intraday"]);
        aie = nb::as_doubles(valuations["accrued_interest_eod"]);
        res = nb::as_doubles(valuations["residual_principal"]);
        dirty = nb::as_doubles(valuations["dirty_price_eod"]);
        clean = nb::as_doubles(valuations["clean_price"]);
    }
    // The result is a set of views into this object's vectors and arrays, so the HoldingInputs has
    // to outlive whatever uses them.
    bonds::ValuationRows rows() const {
        return {.bond = bond,
                .stamp = stamp,
                .dirty_price_eod = nb::view(dirty),
                .accrued_interest_intraday = nb::view(aii),
                .accrued_interest_eod = nb::view(aie),
                .residual_principal = nb::view(res),
                .clean_price = nb::view(clean)};
    }
};

}  // namespace

// Codes the rows through HoldingInputs, lets the kernel compute over them and puts the three
// results back on the input's own rows, with the index levels renamed. The third series is more
// than a by-product: daily_bond_factor_attribution_terms hands it to calc_daily_attribution_terms
// as principal_payments.
py::object calc_daily_holding_returns(py::object chinabond_valuations) {
    const nb::Door door("calc_daily_holding_returns");
    if (door.reads())
        chinabond_valuations = nb::read_held(chinabond_valuations, "chinabond_valuations", nb::Days::each);
    const HoldingInputs in(chinabond_valuations);
    // n_bonds includes the extra code for rows without an id, which keeps the bond codes within
    // range for the kernel.
    const bonds::HoldingReturns r = bonds::holding_returns(in.rows(), in.n_bonds, bonds::Unpriced::flat);
    py::object named = chinabond_valuations.attr("index").attr("set_names")(bond_id_pair());
    return py::make_tuple(nb::series(r.holding, named, py::str("holding_return")),
                          nb::series(r.clean, named, py::str("clean_return")),
                          nb::series(r.principal, named, py::str("residual_principal")));
}

// Dirty price of payments by tenor at a yield, as ChinaBond quotes it.
double ytm_price(py::object cash_flow, py::object ytm, py::object coupon_frequency) {
    const nb::Door door("ytm_price");
    const auto number = [&](const py::object& value, const char* what) {
        return door.reads() ? nb::require_number(value, what) : py::cast<double>(value);
    };
    // A missing yield or frequency (the client's NaN) prices as the kernel says.
    const double rate = number(ytm, "Argument 'ytm'");
    // None and NaN are kept apart: None becomes an absent frequency, while NaN goes to the kernel
    // as a number. Merging the two here would change which case price_at_yield sees.
    const std::optional<double> frequency =
        coupon_frequency.is_none() ? std::nullopt
                                   : std::optional(number(coupon_frequency, "Argument 'coupon_frequency'"));
    // The amounts are the values of the series and the tenors its index, paired by position. The
    // kernel gets them as views, so both arrays have to live until the price is returned.
    const nb::DoubleArray amounts = nb::series_numbers(cash_flow, "cash_flow");
    const nb::DoubleArray tenors = nb::as_doubles(cash_flow.attr("index"));
    // Discounting at a compounding frequency divides by it, which a single payment (priced
    // with simple interest) never does: a frequency of 0 is refused for any other count.
    if (amounts.size() != 1 && frequency && *frequency == 0.0)
        nb::raise_builtin(PyExc_ZeroDivisionError, "float division");
    return bonds::price_at_yield(nb::view(tenors), nb::view(amounts), rate, frequency);
}

namespace {

// ---- the one-day decomposition ----------------------------------------------------

// A float64 column read where it lies: a view of its frame's block, strided
// when the block is laid out by row, checked for kind, dtype, dimensions,
// alignment and stride first; any other column is converted once.
class Column {
  public:
    Column() = default;
    explicit Column(const py::object& values) {
        py::object a = values.attr("to_numpy")();
        // Tests that this is a NumPy array whose dtype is already double. It does not ask for
        // contiguous memory, so a column inside a larger block passes and is read through its
        // stride.
        if (py::array_t<double>::check_(a)) {
            auto arr = py::reinterpret_borrow<py::array>(a);
            constexpr auto cell = static_cast<py::ssize_t>(sizeof(double));
            // Reading through a double pointer needs an aligned start and a stride of whole
            // doubles, because the index below counts in doubles and not in bytes. A field inside
            // a packed record can miss both and is then converted.
            if (arr.ndim() == 1 && reinterpret_cast<std::uintptr_t>(arr.data()) % alignof(double) == 0 &&
                arr.strides(0) % cell == 0) {
                data_ = static_cast<const double*>(arr.data());
                // NumPy gives strides in bytes. A column of a row-major block with five double
                // columns has a stride of 40 bytes, which becomes 5.
                stride_ = arr.strides(0) / cell;
                size_ = static_cast<std::size_t>(arr.shape(0));
                keep_ = std::move(a);
                return;
            }
        }
        nb::DoubleArray copy = nb::as_doubles(values);
        // The pointer is taken before the array handle is moved into keep_. Moving passes on the
        // reference and leaves the buffer where it is, so data_ stays valid.
        data_ = copy.data();
        size_ = static_cast<std::size_t>(copy.size());
        keep_ = std::move(copy);
    }
    // There is no bounds check, so a row of -1 from a RowGrid has to be screened first, as
    // decompose_day does. The product is signed so that a reversed column, whose stride is
    // negative, is walked backwards properly.
    double operator[](std::size_t i) const noexcept {
        return data_[static_cast<std::ptrdiff_t>(i) * stride_];
    }
    std::size_t size() const noexcept { return size_; }

  private:
    // Owns the array that data_ points into; without this reference the buffer could be freed
    // while it is still read.
    py::object keep_;
    const double* data_ = nullptr;
    std::ptrdiff_t stride_ = 1;
    std::size_t size_ = 0;
};

// The valuation columns the decomposition reads: two of the current day's,
// all of the previous day's.
struct ValuationColumns {
    Column time_to_maturity, clean_price, ytm, dirty_price_eod, accrued_interest_eod;
    std::vector<std::int32_t> curve;  // issuer curve code, -1 for a missing name
    py::object curve_names;           // the name of each row, for a failed lookup

    // With previous false, just the two columns of the initialiser list are filled and the others
    // stay empty, so such an object cannot serve as a previous day. calc_daily_attribution_terms
    // builds one object with previous true and uses it for both sides, as a trading date is the
    // current day of one pair and the previous day of the next.
    ValuationColumns(const py::object& frame, nb::Labels& curves, bool previous)
        : time_to_maturity(frame["time_to_maturity"]), clean_price(frame["clean_price"]) {
        if (!previous) return;
        ytm = Column(frame["ytm"]);
        dirty_price_eod = Column(frame["dirty_price_eod"]);
        accrued_interest_eod = Column(frame["accrued_interest_eod"]);
        curve_names = frame["curve_name"].attr("to_numpy")("dtype"_a = "object");
        // The distinct names are coded through the Labels object that also codes the issuer curve
        // rows, so equal names get equal codes in both. Factorizing first costs one lookup per
        // distinct name instead of one per row.
        const nb::Factorized f = nb::factorize(curve_names, false);
        std::vector<std::int32_t> of_unique;
        for (py::handle v : f.uniques.attr("tolist")()) of_unique.push_back(curves.code(v));
        curve.resize(f.codes.size());
        for (std::size_t i = 0; i < f.codes.size(); ++i)
            curve[i] = f.codes[i] < 0 ? -1 : of_unique[static_cast<std::size_t>(f.codes[i])];
    }
};

// The krd columns stand in the order of kKeyRateColumns, and the spot changes are gathered in the
// order of kKeyTenors. The kernel pairs the two by position, so these orders have to agree.
struct ExposureColumns {
    std::array<Column, 8> krd;
    Column convexity;
    explicit ExposureColumns(const py::object& frame) : convexity(frame["effective_convexity"]) {
        for (std::size_t k = 0; k < 8; ++k) krd[k] = Column(frame[py::str(kKeyRateColumns[k])]);
    }
};

// The issuer curves of the previous dates, with their tenor and rate columns.
class IssuerCurves {
  public:
    // The two row vectors give the curve code and date position of each tenor point. Codes have to
    // come from the same Labels object as ValuationColumns, and date positions from the same date
    // list as the loop that calls start_date.
    IssuerCurves(std::vector<std::int32_t> curve_of_row, std::vector<std::int32_t> date_of_row,
                 nb::DoubleArray tenor, nb::DoubleArray rate)
        : tenor_(std::move(tenor)),
          rate_(std::move(rate)),
          curves_(std::move(curve_of_row), std::move(date_of_row), nb::view(tenor_), nb::view(rate_)) {}
    bool has_date(std::int32_t date) const { return curves_.has_date(date); }
    // Has to be called for a date before at() is asked for that date's curves. n_curves is the
    // number of curve codes, so it is read after the valuations and the curve rows have both been
    // coded.
    void start_date(std::int32_t date, std::size_t n_curves) { curves_.start_date(date, n_curves); }
    // The interpolator of `code` on the current day; KeyError naming the curve
    // (`name()` gives it) when the day has no such curve.
    template <class Name>
    const LinearCurve& at(std::int32_t code, const Name& name) {
        // Set by the lookup to tell a curve that is absent from one with too few points, which end
        // in different errors. The name is passed as a callable so that a Python object is fetched
        // just when an error has to be written.
        CurvesByDate::Missing why;
        const LinearCurve* curve = curves_.at(code, why);
        if (why == CurvesByDate::Missing::curve) nb::raise_builtin_arg(PyExc_KeyError, name());
        if (why == CurvesByDate::Missing::points)
            nb::raise_builtin(PyExc_ValueError, "issuer curve " + py::cast<std::string>(py::str(name())) +
                                                    " has fewer than two tenor points");
        return *curve;
    }

  private:
    // Declared before curves_ because members are initialised in declaration order and curves_ is
    // built from views of these two. Swapping the declarations would build the views from arrays
    // that do not exist yet.
    nb::DoubleArray tenor_, rate_;
    CurvesByDate curves_;
};

// One bond-day's remaining payments: views of a served day's arrays, or of a
// Series' arrays, which `owners` keep alive.
struct CashFlowView {
    // For a served day owners stays empty and the spans point into the ServedDay, which must not
    // be refilled while a view is in use. For a Series the owners hold the arrays. In both cases
    // tenors and amounts match by position.
    std::span<const double> tenors, amounts;
    std::array<py::object, 2> owners;
    // Decides whether decompose_day passes the bond's coupon frequency to the repricing; an
    // irregular flow is priced with no frequency.
    bool regular = false;
};

// The tenors and the amounts of a cash flow Series.
void read_series(const py::object& flow, CashFlowView& v) {
    std::optional<nb::FloatSeriesArrays> read = nb::float_series_arrays(flow, "a cash flow of the day");
    if (!read)
        nb::raise_builtin(PyExc_TypeError,
                          "a cash flow of the day must be a pandas Series of payments by tenor, got " +
                              nb::type_name(flow));
    // The spans are taken before the owners are moved out. The move passes on references and does
    // not relocate the arrays, so the spans stay valid.
    v.tenors = read->index;
    v.amounts = read->values;
    v.owners = std::move(read->owners);
}

// The entry of `id` in a CashFlowMap, as the one-day decomposition reads it.
std::optional<CashFlowView> cash_flow_of(py::handle map, py::handle id) {
    // A bond without an entry and one whose flow is None are treated alike: no view is returned,
    // and decompose_day then leaves its carry and change at NaN instead of raising.
    py::object entry = nb::find_item(map, id);
    if (!entry) return std::nullopt;
    py::object flow, flag;
    // A tuple of two, the expected entry, is read straight through the C API. Any other container
    // is read by the items 0 and 1, so a list of flow and flag works as well.
    if (PyTuple_Check(entry.ptr()) && PyTuple_GET_SIZE(entry.ptr()) == 2) {
        flow = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(entry.ptr(), 0));
        flag = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(entry.ptr(), 1));
    } else {
        flow = entry[py::int_(0)];
        flag = entry[py::int_(1)];
    }
    if (flow.is_none()) return std::nullopt;
    CashFlowView v;
    v.regular = nb::truthy(flag);
    read_series(flow, v);
    return v;
}

// A day's cash flows by bond code, from a served day.
class ServedByCode {
  public:
    // Has to run for each served day before the object is called: it rebuilds the table from bond
    // code to row, with -1 for bonds the day does not have. It keeps a pointer to the day, not a
    // copy.
    void read(const ServedDay& day, const nb::Labels& ids) {
        day_ = &day;
        row_.assign(ids.size(), -1);
        for (std::size_t r = 0; r < day.rows.size(); ++r) {
            const std::int32_t b = code_of(day.rows[r].id, ids);
            // Served bonds that have no code are skipped. An id without a code appears in none of
            // the frames read, so the decomposition has no row that could ask for it.
            if (b >= 0)
                row_[static_cast<std::size_t>(b)] =
                    static_cast<std::int32_t>(r);  // the last row of an id holds
        }
    }
    std::optional<CashFlowView> operator()(std::size_t bond) const {
        const std::int32_t r = row_[bond];
        if (r < 0) return std::nullopt;
        const ServedDay::Row& row = day_->rows[static_cast<std::size_t>(r)];
        if (!row.has_flow) return std::nullopt;
        CashFlowView v;
        // The day stores the payments of its bonds end to end. A row with start 4 and count 3
        // covers the positions 4, 5 and 6, in both the tenors and the amounts.
        v.tenors = std::span(day_->tenors).subspan(row.start, row.count);
        v.amounts = std::span(day_->amounts).subspan(row.start, row.count);
        v.regular = row.regular;
        return v;
    }

  private:
    // A builder hands out the same id objects day after day: each is looked up once.
    std::int32_t code_of(py::handle id, const nb::Labels& ids) {
        // The cache goes by object address, which is sound because the entry also holds a
        // reference to the id: the address cannot pass to another object while it is cached. A
        // miss is cached as -1 too, so the Labels must not gain ids between two days read by the
        // same object.
        auto it = seen_.find(id.ptr());
        if (it != seen_.end()) return it->second.second;
        const std::int32_t b = ids.find(id);
        seen_.emplace(id.ptr(), std::make_pair(py::reinterpret_borrow<py::object>(id), b));
        return b;
    }

    const ServedDay* day_ = nullptr;
    std::vector<std::int32_t> row_;
    std::unordered_map<PyObject*, std::pair<py::object, std::int32_t>> seen_;
};

// Everything a day's decomposition reads, by bond code.
struct DayInputs {
    // References and spans into the caller's objects, nothing owned, so a DayInputs is made for
    // one day and must not outlive the frames behind it. The grids answer with a row number in the
    // matching columns, or a negative number when the bond has no row that day.
    const RowGrid& previous_valuations;
    const RowGrid& current_valuations;
    const RowGrid& previous_exposures;
    const RowGrid& principal_payments;
    // Date positions in the grids. The one-day call uses grids of a single date and passes 0 for
    // both; the daily loop shares one valuation grid for both sides and passes neighbouring
    // positions.
    std::size_t previous_day, current_day;
    const ValuationColumns& previous;  // the columns behind previous_valuations
    const ValuationColumns& current;
    const ExposureColumns& exposures;
    std::span<const double> principal;
    std::span<const double> coupon_frequency;  // by bond code, NaN where unknown
    std::span<const char> has_basic_info;      // by bond code
    const std::vector<py::object>& ids;        // by bond code

    // The day's rows: the bonds with a valuation on either day, a principal
    // payment or exposures, in code order.
    void rows(std::vector<std::int32_t>& out) const {
        // The test is an "or", so a bond that has just matured still gets a row from its previous
        // valuation, and one with exposures alone gets a row as well. The daily loop calls this
        // once to count and once to write, so the result must depend on nothing that changes
        // between the two passes.
        out.clear();
        for (std::size_t b = 0; b < ids.size(); ++b) {
            const auto code = static_cast<std::int32_t>(b);
            if (previous_valuations.row(previous_day, code) >= 0 ||
                current_valuations.row(current_day, code) >= 0 ||
                principal_payments.row(current_day, code) >= 0 ||
                previous_exposures.row(previous_day, code) >= 0)
                out.push_back(code);
        }
    }
};

// The per-row inputs of a day, sized for the most rows a day has and reused
// from one day to the next.
struct DayWork {
    std::vector<std::int32_t> rows;
    std::vector<double> carry, change, prev_ai, prev_clean, prev_dirty, cur_clean, principal, krd, convexity;
    std::vector<char> has_exposure;

    // Buffers grow and are not shrunk or cleared, so after a large day a smaller one finds old
    // values past its own rows. Hence decompose_day hands on just the first n entries and sets
    // each of those before use.
    void size_for(std::size_t n) {
        for (auto* v :
             {&carry, &change, &prev_ai, &prev_clean, &prev_dirty, &cur_clean, &principal, &convexity})
            if (v->size() < n) v->resize(n);
        if (krd.size() < n * 8) krd.resize(n * 8);
        if (has_exposure.size() < n) has_exposure.resize(n);
    }
};

// The terms of the day's rows (`work.rows`), written row by row at `terms_out`
// (rows x kTermCount). `flow_of(bond code)` gives a bond's cash flow.
template <class FlowOf>
void decompose_day(const DayInputs& in, const FlowOf& flow_of, const LinearCurve& treasury_now,
                   const LinearCurve& treasury_before, const std::array<double, 8>& spot_change,
                   double mean_spot_change, IssuerCurves& issuers, DayWork& work, double* terms_out) {
    // Works in two steps: a pass over the rows gathers the inputs and reprices the bonds that have
    // everything needed, then a single factor_terms call turns the gathered columns into terms.
    // The caller must have filled work.rows and provided room for rows x kTermCount doubles.
    const std::size_t n = work.rows.size();
    work.size_for(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t b = work.rows[i];
        const std::int32_t p = in.previous_valuations.row(in.previous_day, b);
        const std::int32_t c = in.current_valuations.row(in.current_day, b);
        const std::int32_t e = in.previous_exposures.row(in.previous_day, b);
        const std::int32_t pp = in.principal_payments.row(in.current_day, b);
        // A missing row reads as NaN. The test has to come before the column access, because
        // Column does not check its index and -1 would become a huge position.
        const auto at = [](const Column& column, std::int32_t row) {
            return row < 0 ? kNaN : column[static_cast<std::size_t>(row)];
        };
        work.prev_ai[i] = at(in.previous.accrued_interest_eod, p);
        work.prev_clean[i] = at(in.previous.clean_price, p);
        work.prev_dirty[i] = at(in.previous.dirty_price_eod, p);
        work.cur_clean[i] = at(in.current.clean_price, c);
        work.principal[i] = pp < 0 ? kNaN : in.principal[static_cast<std::size_t>(pp)];
        work.has_exposure[i] = e >= 0;
        for (std::size_t k = 0; k < 8; ++k) work.krd[i * 8 + k] = at(in.exposures.krd[k], e);
        work.convexity[i] = at(in.exposures.convexity, e);
        // Reset for each row because the buffers still hold another day's values. The two skips
        // below rely on it: a bond that cannot be repriced reaches the kernel with NaN, not with a
        // stale number.
        work.carry[i] = work.change[i] = kNaN;
        // Repricing needs valuations on both days, exposures and basic information. The issuer
        // curve is looked up after these tests, so a missing curve raises just for a bond that
        // would really be priced and not for one that is skipped anyway.
        if (p < 0 || c < 0 || e < 0 || !in.has_basic_info[static_cast<std::size_t>(b)]) continue;
        const std::optional<CashFlowView> flow = flow_of(static_cast<std::size_t>(b));
        if (!flow) continue;
        std::optional<double> frequency;
        // Three states reach the kernel: no frequency for an irregular flow, a number, or NaN when
        // the basic information has the bond but no frequency for it.
        if (flow->regular) frequency = in.coupon_frequency[static_cast<std::size_t>(b)];
        const bonds::Repricing r{flow->tenors,
                                 flow->amounts,
                                 frequency,
                                 in.previous.ytm[static_cast<std::size_t>(p)],
                                 in.previous.time_to_maturity[static_cast<std::size_t>(p)],
                                 in.current.time_to_maturity[static_cast<std::size_t>(c)],
                                 work.prev_dirty[i]};
        const LinearCurve& issuer = issuers.at(in.previous.curve[static_cast<std::size_t>(p)],
                                               [&] { return in.previous.curve_names[py::int_(p)]; });
        const bonds::ModelPrices m = bonds::model_prices(r, issuer, treasury_now, treasury_before);
        work.carry[i] = m.carry;
        work.change[i] = m.change;
    }
    // Cuts the reused buffers down to the n rows of this day. The key-rate block has eight values
    // per row, so row 2 begins at position 16.
    const bonds::DayRows day{
        std::span(work.carry).first(n),      std::span(work.change).first(n),
        std::span(work.prev_ai).first(n),    std::span(work.prev_clean).first(n),
        std::span(work.prev_dirty).first(n), std::span(work.cur_clean).first(n),
        std::span(work.principal).first(n),  Panel<const double>::row_major(work.krd.data(), n, 8),
        std::span(work.convexity).first(n),  std::span<const char>(work.has_exposure).first(n)};
    bonds::factor_terms(day, spot_change, mean_spot_change,
                        Panel<double>::row_major(terms_out, n, bonds::kTermCount));
}

py::object term_columns() {
    return nb::pd().attr("Index")(nb::text_list(kTermColumns));
}

// A frame over a block made here, taken as it is.
py::object frame_over(const py::array_t<double>& cells, const py::object& index, const py::object& columns) {
    // With copy=False the frame may share the block's memory, so the cells must be completely
    // written before this call and left alone after it.
    return nb::pd().attr("DataFrame")(cells, "index"_a = index, "columns"_a = columns, "copy"_a = false);
}

// Coupon frequency and presence of each bond code in the basic information.
void basic_info_by_code(const py::object& bond_information, nb::Labels& ids, std::vector<double>& frequency,
                        std::vector<char>& known) {
    // Meant to run first on an empty Labels object: the bonds of the basic information then take
    // the lowest codes, and both vectors are sized for the codes known so far. Ids added by later
    // frames need grow().
    const std::vector<std::int32_t> codes = bond_codes(bond_information.attr("index"), 0, ids);
    const nb::DoubleArray f = nb::as_doubles(bond_information["coupon_frequency"]);
    frequency.assign(ids.size(), kNaN);
    known.assign(ids.size(), 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] < 0) continue;
        const auto b = static_cast<std::size_t>(codes[i]);
        // The first row of a bond holds; a repeated bond does not overwrite its frequency.
        if (known[b]) continue;
        known[b] = 1;
        frequency[b] = f.data()[i];
    }
}

// Call it once the ids of the last frame have been coded. If the basic information has three bonds
// and the valuations add two, the vectors grow to five and the codes 3 and 4 read as unknown with
// a NaN frequency, so decompose_day does not reprice them.
void grow(std::vector<double>& frequency, std::vector<char>& known, std::size_t n) {
    frequency.resize(n, kNaN);
    known.resize(n, 0);
}

std::vector<py::object> id_objects(const nb::Labels& ids) {
    std::vector<py::object> out;
    for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(ids.label(static_cast<std::int32_t>(i)));
    return out;
}

LinearCurve curve_of_series(const py::object& curve) {
    const nb::DoubleArray x = nb::as_doubles(curve.attr("index").attr("to_numpy")("dtype"_a = "float64"));
    const nb::DoubleArray y = nb::as_doubles(curve);
    return LinearCurve(nb::view(x), nb::view(y));
}

}  // namespace

// Decomposes a single pair of dates by dressing the eleven inputs as grids of one date and running
// the same decompose_day as the daily loop. The dates themselves are not passed: the caller
// vouches that the frames named previous and current belong to neighbouring days. The result has
// one row per bond, in the order in which the ids were first met, starting with the basic
// information.
py::object calc_one_day_attribution_terms(py::object bond_information, py::object current_gov_curve,
                                          py::object current_valuations, py::object current_gov_spot_curve,
                                          py::object previous_exposures, py::object previous_valuations,
                                          py::object previous_gov_curve, py::object previous_gov_spot_curve,
                                          py::object previous_cash_flows, py::object principal_payment,
                                          py::object previous_curve_data) {
    const nb::Door door("calc_one_day_attribution_terms");
    if (door.reads()) {
        for (auto [frame, name] : {std::pair{&bond_information, "bond_information"},
                                   std::pair{&current_valuations, "current_valuations"},
                                   std::pair{&previous_exposures, "previous_exposures"},
                                   std::pair{&previous_valuations, "previous_valuations"},
                                   std::pair{&previous_curve_data, "previous_curve_data"}})
            nb::require_frame(*frame, name);
        nb::require_mapping(previous_cash_flows, "previous_cash_flows",
                            "bond id to (cash flow, regular flag)");
        for (auto [curve, name] : {std::pair{&current_gov_curve, "current_gov_curve"},
                                   std::pair{&current_gov_spot_curve, "current_gov_spot_curve"},
                                   std::pair{&previous_gov_curve, "previous_gov_curve"},
                                   std::pair{&previous_gov_spot_curve, "previous_gov_spot_curve"}})
            nb::require_series_of_numbers(*curve, name);
        nb::require_series_of_numbers(principal_payment, "principal_payment");
    }
    nb::Labels ids, curves;
    std::vector<double> frequency;
    std::vector<char> known;
    basic_info_by_code(bond_information, ids, frequency, known);
    const auto codes_of = [&](const py::object& o) { return bond_codes(o.attr("index"), 0, ids); };
    // These calls may add ids to the shared Labels, so they come before anything sized by
    // ids.size(): the grids, the grown vectors and id_list.
    const std::vector<std::int32_t> prev_codes = codes_of(previous_valuations),
                                    cur_codes = codes_of(current_valuations),
                                    exp_codes = codes_of(previous_exposures),
                                    pp_codes = codes_of(principal_payment);
    grow(frequency, known, ids.size());
    const auto grid = [&](const std::vector<std::int32_t>& codes) {
        // Every row is given date position 0, which makes the whole frame the one date of the
        // grid.
        return RowGrid(1, ids.size(), std::vector<std::int32_t>(codes.size(), 0), codes);
    };
    const RowGrid prev_grid = grid(prev_codes), cur_grid = grid(cur_codes), exp_grid = grid(exp_codes),
                  pp_grid = grid(pp_codes);
    const ValuationColumns previous(previous_valuations, curves, true),
        current(current_valuations, curves, false);
    const ExposureColumns exposures(previous_exposures);
    const nb::DoubleArray principal = nb::as_doubles(principal_payment);

    // Coded after the valuations, into the same Labels. A curve named by a bond but absent from
    // the curve data keeps a code without points, which IssuerCurves reports by name if a bond
    // needs it.
    std::vector<std::int32_t> curve_rows = bond_codes(previous_curve_data.attr("index"), 0, curves);
    IssuerCurves issuers(curve_rows, std::vector<std::int32_t>(curve_rows.size(), 0),
                         nb::as_doubles(previous_curve_data["tenor"]),
                         nb::as_doubles(previous_curve_data["rate"]));
    issuers.start_date(0, curves.size());

    const LinearCurve now = curve_of_series(current_gov_curve), before = curve_of_series(previous_gov_curve);
    // pandas subtracts by tenor label, not by position, so a tenor present on one date alone gives
    // NaN. The daily loop gets the same change by position, since there both rows come from one
    // frame.
    py::object spot_change = current_gov_spot_curve - previous_gov_spot_curve;
    py::list keys;
    for (double t : bonds::kKeyTenors) keys.append(t);
    // Selecting by a list of labels raises a KeyError when a key tenor is absent. The copy of
    // eight values below depends on that: the list has to come back whole.
    const nb::DoubleArray at_keys = nb::as_doubles(spot_change.attr("loc")[keys]);
    std::array<double, 8> key_change{};
    std::copy_n(at_keys.data(), 8, key_change.begin());
    const nb::DoubleArray all_change = nb::as_doubles(spot_change);

    // Made after the last id has been coded. DayInputs::rows runs over this list, and its length
    // has to match the number of bonds in the grids.
    const std::vector<py::object> id_list = id_objects(ids);
    const DayInputs in{prev_grid, cur_grid,
                       exp_grid,  pp_grid,
                       0,         0,
                       previous,  current,
                       exposures, nb::view(principal),
                       frequency, std::span<const char>(known.data(), known.size()),
                       id_list};
    DayWork work;
    in.rows(work.rows);
    py::array_t<double> cells(
        {static_cast<py::ssize_t>(work.rows.size()), static_cast<py::ssize_t>(bonds::kTermCount)});
    decompose_day(
        in, [&](std::size_t b) { return cash_flow_of(previous_cash_flows, id_list[b]); }, now, before,
        key_change, bonds::mean_of_numbers(nb::view(all_change)), issuers, work, cells.mutable_data());
    // The rows of the block follow work.rows, so the labels are taken in the same order; nothing
    // is sorted afterwards.
    py::list index;
    for (std::int32_t b : work.rows) index.append(id_list[static_cast<std::size_t>(b)]);
    return frame_over(cells, nb::pd().attr("Index")(index, "dtype"_a = "object", "name"_a = "order_book_id"),
                      term_columns());
}

namespace {

// ---- the daily loop -------------------------------------------------------------------

// Row positions of a dates-indexed frame (one row per date), by date position.
std::vector<std::int32_t> row_of_date(const py::object& frame, std::span<const std::int64_t> dates) {
    const std::vector<std::int64_t> stamps =
        nb::stamps_of(nb::pd().attr("DatetimeIndex")(frame.attr("index")), nb::NaT::no_stamp, "curves");
    std::vector<std::int32_t> out(dates.size(), -1);
    const std::vector<std::int32_t> pos = positions(stamps, dates);
    // Maps each wanted date to its row, or -1 when the frame lacks it. Frame rows on other dates
    // are passed over, and the first row of a repeated date holds.
    for (std::size_t i = 0; i < pos.size(); ++i)
        if (pos[i] >= 0 && out[static_cast<std::size_t>(pos[i])] < 0)
            out[static_cast<std::size_t>(pos[i])] = static_cast<std::int32_t>(i);
    return out;
}

// A wide curve frame (dates x tenors) as rows of doubles.
struct CurveRows {
    // The column labels as numbers, in the frame's order. The change between two dates is taken by
    // position, which works because both rows come from this one tenor list.
    std::vector<double> tenors;
    nb::DoubleArray cells;
    std::vector<std::int32_t> row;  // by date position
    std::size_t width() const { return tenors.size(); }
    // The row must be 0 or higher; the daily loop raises for a date marked -1 before it calls
    // this. With a width of 3, row 2 covers the cells 6 to 8.
    std::span<const double> at(std::int32_t r) const {
        return {cells.data() + static_cast<std::size_t>(r) * width(), width()};
    }
    CurveRows(const py::object& frame, std::span<const std::int64_t> dates)
        : cells(nb::as_doubles(frame.attr("to_numpy")("dtype"_a = "float64"))),
          row(row_of_date(frame, dates)) {
        const nb::DoubleArray x =
            nb::as_doubles(frame.attr("columns").attr("to_numpy")("dtype"_a = "float64"));
        tenors.assign(x.data(), x.data() + x.size());
    }
};

// The line `profile` writes for a timed call, written when the call ends,
// whether it returns or raises, unless it is called off.
class TimedLine {
  public:
    // The clock starts in the constructor and the line is written by the destructor, so the timed
    // work is whatever runs while the object is in scope. Moving a declaration or a closing brace
    // changes what is measured.
    TimedLine(const py::object& clock, const py::object& debug, const char* qualname)
        : clock_(clock), debug_(debug), qualname_(qualname), start_(clock()) {}
    ~TimedLine() {
        if (called_off_) return;
        try {
            debug_(py::str(qualname_) + py::str(" cost ") + py::str(clock_() - start_) + py::str(" seconds"));
        } catch (...) {  // never a second error while one leaves the call
        }
    }
    // For a call that turned out not to be the one to log; the destructor then writes nothing.
    void call_off() { called_off_ = true; }
    TimedLine(const TimedLine&) = delete;
    TimedLine& operator=(const TimedLine&) = delete;

  private:
    // References, not copies: the clock and the debug function have to outlive the object, so
    // temporaries must not be passed.
    const py::object &clock_, &debug_;
    const char* qualname_;
    py::object start_;
    bool called_off_ = false;
};

}  // namespace

namespace {

// A pair of dates left out for want of the first one's key-rate exposures
// loses the move of every bond valued on both: their terms are 0.0 on the
// second date, which lies between dates with terms and is no other gap's.
void report_unexposed(const std::vector<std::size_t>& unexposed, const RowGrid& valuations,
                      const std::vector<py::object>& ids, const py::object& dates) {
    if (unexposed.empty()) return;
    const std::vector<std::int64_t> days = nb::day_numbers(dates, "trading_dates");
    nb::DataGap gap;
    gap.what = "key-rate exposures";
    gap.consequence = "their factor terms are 0.0 there";
    gap.entry = "calc_daily_attribution_terms";
    gap.argument = "exposures";
    gap.cause = "no_data_dates";
    py::list labels;
    for (const py::object& id : ids) labels.append(id);
    gap.set_ids(labels);
    // Each entry is the position of a pair's first date, while the gap is booked on the second,
    // where the terms are absent. For position 4 the bonds valued on both 4 and 5 get a cell on
    // day 5; a bond valued on one of them alone has no move to lose and is passed over.
    for (std::size_t prev : unexposed) {
        for (std::size_t b = 0; b < ids.size(); ++b) {
            const auto code = static_cast<std::int32_t>(b);
            if (valuations.row(prev, code) < 0 || valuations.row(prev + 1, code) < 0) continue;
            gap.cells.emplace_back(b, days[prev + 1]);
            gap.latest = std::max(gap.latest, days[prev + 1]);
        }
    }
    nb::report(std::move(gap));
}

}  // namespace

// Runs over neighbouring trading dates and decomposes each pair into rows of one shared block. The
// inputs are coded once into grids by bond and date, a first pass counts the rows to size the
// block, and a second pass writes them along with their bond and date codes. A pair without
// valuations on both dates is passed over quietly, one without exposures is logged and reported,
// and a missing curve or principal date raises a KeyError.
py::object calc_daily_attribution_terms(py::object basic_infos, py::object chinabond_valuations,
                                        py::object gov_curves, py::object gov_spot_curves,
                                        py::object exposures, py::object cash_flow_builder,
                                        py::object trading_dates, py::object principal_payments,
                                        py::object curve_data) {
    const nb::Door door("calc_daily_attribution_terms");
    if (door.reads()) {
        for (auto [frame, name] :
             {std::pair{&basic_infos, "basic_infos"},
              std::pair{&chinabond_valuations, "chinabond_valuations"}, std::pair{&gov_curves, "gov_curves"},
              std::pair{&gov_spot_curves, "gov_spot_curves"}, std::pair{&exposures, "exposures"},
              std::pair{&curve_data, "curve_data"}})
            nb::require_frame(*frame, name);
        nb::require_member(cash_flow_builder, "cash_flow_builder", "get_cash_flow_at", "a CashFlowBuilder");
        trading_dates = nb::read_days(trading_dates, "trading_dates", nb::Days::period);
        nb::require_series_of_numbers(principal_payments, "principal_payments");
    }
    py::object pd = nb::pd();
    py::object dates_index = pd.attr("DatetimeIndex")(trading_dates);
    const std::vector<std::int64_t> dates = nb::stamps_of(dates_index, nb::NaT::no_stamp, "trading_dates");
    const std::size_t n_dates = dates.size();

    nb::Labels ids, curves;
    std::vector<double> frequency;
    std::vector<char> known;
    basic_info_by_code(basic_infos, ids, frequency, known);
    // Gives the bond code and the trading date position of each row of a frame. The index must
    // have bond and date as levels 0 and 1; a row dated off the trading dates gets a negative
    // position.
    const auto grid_of = [&](const py::object& index, const char* name) {
        const std::vector<std::int32_t> bond = bond_codes(index, 0, ids);
        const std::vector<std::int32_t> day = positions(level_stamps(index, 1, name), dates);
        return std::pair(bond, day);
    };
    auto [val_bond, val_day] = grid_of(chinabond_valuations.attr("index"), "chinabond_valuations");
    auto [exp_bond, exp_day] = grid_of(exposures.attr("index"), "exposures");
    auto [pp_bond, pp_day] = grid_of(principal_payments.attr("index"), "principal_payments");
    // All three frames have added their ids by now, so ids.size() is final. The grids below are
    // built after this point for the same reason: one built earlier would be too narrow for codes
    // that a later frame brings.
    grow(frequency, known, ids.size());
    const RowGrid valuations_grid(n_dates, ids.size(), val_day, val_bond);
    const RowGrid exposures_grid(n_dates, ids.size(), exp_day, exp_bond);
    const RowGrid principal_grid(n_dates, ids.size(), pp_day, pp_bond);
    const ValuationColumns valuations(chinabond_valuations, curves, true);
    const ExposureColumns exposure_columns(exposures);
    const nb::DoubleArray principal = nb::as_doubles(principal_payments);

    py::object curve_index = curve_data.attr("index");
    std::vector<std::int32_t> curve_rows = bond_codes(curve_index, 0, curves);
    IssuerCurves issuers(curve_rows, positions(level_stamps(curve_index, 1, "curve_data"), dates),
                         nb::as_doubles(curve_data["tenor"]), nb::as_doubles(curve_data["rate"]));

    const CurveRows yield(gov_curves, dates), spot(gov_spot_curves, dates);
    std::array<std::int32_t, 8> key_column{};
    std::optional<double> missing_key;
    for (std::size_t k = 0; k < 8; ++k) {
        // Key tenors are matched by exact equality, so a column labelled 0.08 would not serve a
        // key tenor of 0.083. An absent one is noted and not raised yet, since no error is due
        // when no pair gets as far as being decomposed.
        auto it = std::find(spot.tenors.begin(), spot.tenors.end(), bonds::kKeyTenors[k]);
        key_column[k] = it == spot.tenors.end() ? -1 : static_cast<std::int32_t>(it - spot.tenors.begin());
        if (key_column[k] < 0 && !missing_key) missing_key = bonds::kKeyTenors[k];
    }
    const std::vector<py::object> id_list = id_objects(ids);
    const auto inputs_of = [&](std::size_t prev, std::size_t cur) {
        return DayInputs{valuations_grid,
                         valuations_grid,
                         exposures_grid,
                         principal_grid,
                         prev,
                         cur,
                         valuations,
                         valuations,
                         exposure_columns,
                         nb::view(principal),
                         frequency,
                         std::span<const char>(known.data(), known.size()),
                         id_list};
    };
    // A pair has terms when both dates have valuations and the first has exposures.
    const auto decomposed = [&](std::size_t prev, std::size_t cur) {
        // Has to agree with the skips of the writing loop: a pair counted here but passed over
        // there, or the reverse, breaks the row total that is checked below.
        return valuations_grid.dated[cur] && valuations_grid.dated[prev] && exposures_grid.dated[prev];
    };

    // Every day's terms go into one block, sized first: the rows of the pairs decomposed.
    DayWork work;
    std::size_t total = 0;
    // Written as d + 1 < n_dates because n_dates is unsigned: with no dates, n_dates - 1 would
    // wrap round to a huge number. Five dates give at most four pairs.
    for (std::size_t d = 0; d + 1 < n_dates; ++d) {
        if (!decomposed(d, d + 1)) continue;
        inputs_of(d, d + 1).rows(work.rows);
        total += work.rows.size();
    }
    // Allocated without being filled. The writing loop has to reach each row, which the comparison
    // of written with total confirms before the frame is made.
    py::array_t<double> cells({static_cast<py::ssize_t>(total), static_cast<py::ssize_t>(bonds::kTermCount)});
    py::array_t<std::int32_t> bond_codes_out(static_cast<py::ssize_t>(total));
    py::array_t<std::int32_t> date_codes_out(static_cast<py::ssize_t>(total));

    py::object logger = nb::module_attr(kModule, "analysis_context").attr("logger");
    // Null when the builder given cannot be read natively; each day's cash flows then come from
    // its Python method get_cash_flow_at.
    std::unique_ptr<NativeCashFlows> native = native_cash_flows(cash_flow_builder);
    py::object get_cash_flow_at;
    // Each day is timed and logged as the builder's and the one-day decomposition's own calls
    // would be, also when they fail.
    py::object clock = nb::module_attr(kModule, "time").attr("time"),
               debug = py::module_::import("logging").attr("getLogger")(kModule).attr("debug");
    ServedDay served;
    ServedByCode served_by_code;

    std::size_t produced = 0, written = 0;
    std::vector<double> change;
    // Collected during the loop and reported once at the end, so one notice covers all such dates.
    std::vector<std::size_t> unexposed;  // the first dates of pairs left out for want of exposures
    for (std::size_t d = 0; d + 1 < n_dates; ++d) {
        const std::size_t prev = d, cur = d + 1;
        py::object previous_date = dates_index[py::int_(prev)], current_date = dates_index[py::int_(cur)];
        // Comes before the curve checks, so a trading date without valuations does not raise for a
        // curve that nobody would read.
        if (!valuations_grid.dated[cur] || !valuations_grid.dated[prev]) continue;
        const std::int32_t yc = yield.row[cur], yp = yield.row[prev], sc = spot.row[cur], sp = spot.row[prev];
        // The curves are checked before the exposures, so a pair with valuations but no curve
        // raises even if it would be left out for want of exposures. The KeyError carries the
        // date, as a failed lookup by label would.
        if (yc < 0) nb::raise_builtin_arg(PyExc_KeyError, current_date);
        if (yp < 0) nb::raise_builtin_arg(PyExc_KeyError, previous_date);
        if (sc < 0) nb::raise_builtin_arg(PyExc_KeyError, current_date);
        if (sp < 0) nb::raise_builtin_arg(PyExc_KeyError, previous_date);
        if (!exposures_grid.dated[prev]) {
            logger.attr("warning")("no exposure at date " + py::cast<std::string>(py::str(previous_date)) +
                                   " with " + py::cast<std::string>(py::str(basic_infos.attr("index"))));
            unexposed.push_back(prev);
            continue;
        }
        bool native_day = false;
        if (native) {
            // Scoped to this block so that the line is written before the Python method is tried.
            // If the native route declines the day, the line is called off and the day is not
            // logged twice.
            TimedLine line(clock, debug, "CashFlowBuilder.get_cash_flow_at");
            native_day = native->serve(nb::requested_date(previous_date, "date"), served);
            if (!native_day) line.call_off();  // served by get_cash_flow_at itself, which says so
        }
        py::object cash_flows;
        if (native_day) {
            served_by_code.read(served, ids);
        } else {
            // Looked up at the first day that needs it and then kept, so a builder served natively
            // throughout is not asked for the attribute in this loop.
            if (!get_cash_flow_at) get_cash_flow_at = cash_flow_builder.attr("get_cash_flow_at");
            cash_flows = get_cash_flow_at(previous_date);
        }
        // A date without a single principal row raises. A bond merely absent on a date that others
        // have reads as NaN in decompose_day.
        if (!principal_grid.dated[cur]) nb::raise_builtin_arg(PyExc_KeyError, current_date);
        if (!issuers.has_date(static_cast<std::int32_t>(prev)))
            nb::raise_builtin_arg(PyExc_KeyError, previous_date);
        const TimedLine day_line(clock, debug, "calc_one_day_attribution_terms");
        // Raised after day_line exists, so the failed day is still timed and logged. Past this
        // line the entries of key_column are 0 or higher, and the indexing below relies on that.
        if (missing_key) nb::raise_builtin_arg(PyExc_KeyError, py::float_(*missing_key));

        std::array<double, 8> key_change{};
        const auto spot_now = spot.at(sc), spot_before = spot.at(sp);
        change.resize(spot.width());
        // The change of the spot rate at each tenor of the curve. The eight key tenors are then
        // picked from it, and the mean is taken over the whole row, so the key-rate terms and the
        // mean move rest on the same numbers.
        for (std::size_t j = 0; j < change.size(); ++j) change[j] = spot_now[j] - spot_before[j];
        for (std::size_t k = 0; k < 8; ++k) key_change[k] = change[static_cast<std::size_t>(key_column[k])];
        const LinearCurve now(yield.tenors, yield.at(yc)), before(yield.tenors, yield.at(yp));
        // Moves the issuer curves to the previous date, whose curves price the bonds; it has to
        // come before decompose_day asks for the first of them.
        issuers.start_date(static_cast<std::int32_t>(prev), curves.size());

        const DayInputs in = inputs_of(prev, cur);
        in.rows(work.rows);
        // Tested before any write, because the block has a fixed size and a surplus row would be
        // written past its end.
        if (written + work.rows.size() > total) throw std::logic_error("daily terms: more rows than counted");
        // The place of this day's first row in the shared block: with 120 rows written so far, it
        // is 120 x kTermCount doubles from the start.
        double* at = cells.mutable_data() + written * bonds::kTermCount;
        const double mean_change = bonds::mean_of_numbers(change);
        if (native_day)
            decompose_day(in, served_by_code, now, before, key_change, mean_change, issuers, work, at);
        else
            decompose_day(
                in, [&](std::size_t b) { return cash_flow_of(cash_flows, id_list[b]); }, now, before,
                key_change, mean_change, issuers, work, at);
        std::copy(work.rows.begin(), work.rows.end(), bond_codes_out.mutable_data() + written);
        // The rows carry the second date of the pair, the day the return falls on.
        std::fill_n(date_codes_out.mutable_data() + written, work.rows.size(),
                    static_cast<std::int32_t>(cur));
        written += work.rows.size();
        ++produced;
    }
    // A shortfall would leave uninitialised rows at the end of the block, which would pass for
    // numbers in the result.
    if (written != total) throw std::logic_error("daily terms: fewer rows than counted");
    // Placed before the error below, so the dates lost for want of exposures are reported even
    // when they are the reason that no terms exist.
    report_unexposed(unexposed, valuations_grid, id_list, dates_index);
    if (produced == 0)
        nb::raise_builtin(PyExc_ValueError,
                          "Argument 'trading_dates' holds no two consecutive dates with "
                          "valuations on both and exposures on the first: there are no terms");
    // The index is assembled from codes that already point into the two levels, with no tuple
    // built per row. Skipping the integrity check is sound because the codes come from ids and
    // from date positions below n_dates.
    py::object index = pd.attr("MultiIndex")("levels"_a = py::make_tuple(ids.index(), dates_index),
                                             "codes"_a = py::make_tuple(bond_codes_out, date_codes_out),
                                             "names"_a = bond_id_pair(), "verify_integrity"_a = false);
    // Drops ids and dates that no row uses. The first trading date is one of them, since it can be
    // the base of a pair but not its second date.
    index = index.attr("remove_unused_levels")();
    return frame_over(cells, index, term_columns());
}

namespace {

// ---- rows keyed by bond and date ------------------------------------------------------
// Pandas aligns (bond, date) rows by unions of tuples, which costs
// seconds at a year of a thousand bonds; these align the same rows by codes.

RowKeys row_keys(const py::object& index, nb::Labels& ids, const char* name) {
    // Bond and date are taken by position, levels 0 and 1. Keys made with the same Labels object
    // can be compared by code, which align_rows depends on.
    return {bond_codes(index, 0, ids), level_stamps(index, 1, name)};
}

std::vector<std::int32_t> label_ranks(const nb::Labels& ids) {
    std::vector<std::int32_t> rank(ids.size());
    std::iota(rank.begin(), rank.end(), 0);
    try {
        const std::vector<std::int64_t> order = nb::int64s(ids.index().attr("argsort")());
        // Inverts the sort order into ranks. If argsort gives {2, 0, 1}, label 2 comes first, so
        // rank[2] = 0, rank[0] = 1 and rank[1] = 2.
        for (std::size_t r = 0; r < order.size(); ++r)
            rank[static_cast<std::size_t>(order[r])] = static_cast<std::int32_t>(r);
    } catch (py::error_already_set&) {  // ids that do not sort keep their order
    }
    return rank;
}

// The union of the inputs' rows, the bonds ranked by their ids.
Aligned align_rows(const std::vector<const RowKeys*>& inputs, const nb::Labels& ids,
                   const std::vector<std::span<const char>>& keep = {}) {
    return norvane::core::rows::align_rows(inputs, label_ranks(ids), keep);
}

// The (order_book_id, date) index of the keys.
py::object keys_index(const RowKeys& keys, const nb::Labels& ids) {
    // Filled by date_positions with the distinct dates, while the returned codes tell which of
    // them each row has. Bond codes serve as they are, since ids.index() lists the labels in code
    // order.
    std::vector<std::int64_t> dates;
    const std::vector<std::int32_t> date_code = date_positions(keys, dates);
    py::object pd = nb::pd();
    py::array_t<std::int32_t> bond_codes(static_cast<py::ssize_t>(keys.size()), keys.bond.data());
    py::array_t<std::int32_t> date_codes(static_cast<py::ssize_t>(keys.size()), date_code.data());
    py::object index = pd.attr("MultiIndex")(
        "levels"_a = py::make_tuple(ids.index(), pd.attr("DatetimeIndex")(nb::int64_array(dates))),
        "codes"_a = py::make_tuple(bond_codes, date_codes), "names"_a = bond_id_pair(),
        "verify_integrity"_a = false);
    return index.attr("remove_unused_levels")();
}

// A frame's or series' cells as rows x cols float64, row-major.
struct Cells {
    nb::DoubleArray values;
    std::size_t cols = 1;
    explicit Cells(const py::object& data)
        : values(nb::as_doubles(data.attr("to_numpy")("dtype"_a = "float64"))) {
        if (values.ndim() == 2) cols = static_cast<std::size_t>(values.shape(1));
    }
    // A negative row, the mark for "this input has no such bond and date", reads as NaN, so joined
    // rows need no test of their own. Otherwise row 2, column 1 of a frame with four columns is
    // cell 2 * 4 + 1 = 9.
    double at(std::int64_t row, std::size_t col) const {
        return row < 0 ? kNaN : values.data()[static_cast<std::size_t>(row) * cols + col];
    }
};

py::object date_index(const std::vector<std::int64_t>& stamps) {
    return nb::pd().attr("DatetimeIndex")(nb::int64_array(stamps), "name"_a = "date");
}

// ---- per-bond daily terms -----------------------------------------------------------

}  // namespace

// Asks for valuations from the trading date before start_date, so that the first day has a price
// to be measured from. A missing answer raises NoData with the first bonds and the span; repeated
// rows are removed before the frame is returned.
py::object _get_china_bond_valuation(py::object bond_list, py::object start_date, py::object end_date) {
    const nb::Door door("_get_china_bond_valuation");
    if (door.reads()) {
        nb::require_given_ids(bond_list, "bond_list", "_get_china_bond_valuation");
        std::tie(start_date, end_date) = nb::read_span(start_date, end_date, "_get_china_bond_valuation");
    }
    py::object start = nb::timestamp(start_date), end = nb::timestamp(end_date);
    py::object pre_start = nb::timestamp(nb::ask("bond.get_previous_trading_date", start));
    py::object valuations =
        nb::ask_call("bond.get_valuation", py::make_tuple(bond_list, pre_start, end),
                     py::dict("valuation_type"_a = "short", "fields"_a = nb::text_list(kValuationFields)));
    if (valuations.is_none())
        nb::raise("NoData",
                  "缺失中债估值数据: " + first_three(bond_list) + " 在 " + span_text(pre_start, end));
    return first_valuations(valuations);
}

// The four returns come first and the model's terms after them, the same layout that
// daily_bond_factor_attribution_terms writes by column number.
py::list return_term_columns() {
    py::list columns = nb::text_list(kReturnColumns);
    for (const char* term : kTermColumns) columns.append(py::str(term));
    return columns;
}

// Keeps the first row of a repeated (bond, date) pair and turns the date level into timestamps.
// The conversion works on the distinct level values, not row by row. Filtering makes a new frame,
// so the index assigned below does not alter the caller's.
py::object first_valuations(py::object valuations) {
    valuations = valuations[~valuations.attr("index").attr("duplicated")()];
    py::object index = valuations.attr("index");
    py::object dates = nb::pd().attr("to_datetime")(index.attr("levels")[py::int_(1)]);
    valuations.attr("index") = index.attr("set_levels")(dates, "level"_a = 1);
    return valuations;
}

namespace {

// The bonds that paid out after their last valuation, by the last trading
// date: for each, the trading date on or after its last payment, and the
// holding and clean returns of the payments over its last valuation.
struct FinalPaymentRows {
    // The four vectors run in parallel, one entry per paid-out bond, and their common position is
    // what the row number of the paid keys refers to later.
    std::vector<py::object> ids;
    std::vector<std::int64_t> stamps;
    std::vector<double> holding, clean;
};

FinalPaymentRows final_payment_rows(const py::object& valuations, const py::object& trading_dates) {
    FinalPaymentRows out;
    const HoldingInputs in(valuations);
    const bonds::ValuationRows rows = in.rows();
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows.bond[i] + 1 < in.n_bonds) keep.push_back(i);  // the rows without an id stay out
    const std::vector<std::int64_t> days =
        nb::stamps_of(nb::pd().attr("DatetimeIndex")(trading_dates), nb::NaT::refused, "trading_dates");
    const std::vector<bonds::PaidOut> paid = nb::paid_out(rows, keep, in.n_bonds, in.ids.index(), days);
    if (paid.empty()) return out;
    // Each payment measured from its bond's last valuation row.
    const bonds::WithPayments both = bonds::with_payments(rows, paid);
    // Two entries per bond: its last valuation row and then its payment row, which with_payments
    // places after the valuation rows. With 100 valuation rows the second bond's payment is row
    // 101. The kernel thus measures each payment from the row listed just before it.
    std::vector<std::size_t> pairs;
    for (std::size_t j = 0; j < paid.size(); ++j) {
        pairs.push_back(paid[j].last_row);
        pairs.push_back(rows.size() + j);
        out.ids.push_back(in.ids.label(static_cast<std::int32_t>(paid[j].bond)));
        out.stamps.push_back(paid[j].stamp);
    }
    std::vector<double> holding(pairs.size()), clean(pairs.size());
    bonds::holding_returns(both.rows(), pairs, in.n_bonds, bonds::Unpriced::flat, holding, clean);
    // The odd positions belong to the payment rows. The even ones are the last valuations, which
    // stand here without their own predecessors and are not used.
    for (std::size_t k = 1; k < pairs.size(); k += 2) {
        out.holding.push_back(holding[k]);
        out.clean.push_back(clean[k]);
    }
    return out;
}

}  // namespace

// Fetches the valuations, then the other market data, and computes holding returns and factor
// terms separately before joining them by bond and date. The steps are called through the module's
// attributes, and the results are returned as the combined frame, the classification exposures and
// the key-rate exposures. daily_holding_factor_attribution unpacks these three by position.
py::object daily_bond_factor_attribution_terms(py::object bond_list, py::object start_date,
                                               py::object end_date) {
    const nb::Door door("daily_bond_factor_attribution_terms");
    // Read here for the calls below, which read nothing again.
    if (door.reads()) {
        nb::require_given_ids(bond_list, "bond_list", "daily_bond_factor_attribution_terms");
        std::tie(start_date, end_date) =
            nb::read_span(start_date, end_date, "daily_bond_factor_attribution_terms");
    }
    const auto start = nb::timestamp(start_date).attr("value").cast<std::int64_t>();
    py::object valuations =
        nb::module_attr(kModule, "_get_china_bond_valuation")(bond_list, start_date, end_date);
    py::tuple data = nb::module_attr(kModule, "collect_data")(bond_list, start_date, end_date, valuations);
    py::object basic_infos = data[0], gov_curves = data[1], gov_spot_curves = data[2], exposures = data[3],
               builder = data[4], trading_dates = data[5], classification_exposures = data[6],
               curve_data = data[7];
    // Position 0 is the base date before the span. It has no terms of its own, so the
    // classification exposures are kept from position 1 on. The key-rate exposures returned below
    // do keep the base date, because the holding step moves them one date later.
    py::object second = trading_dates[py::int_(1)];
    classification_exposures =
        classification_exposures[classification_exposures.attr("index").attr("get_level_values")(1).attr(
            "__ge__")(second)];
    py::tuple returns = nb::module_attr(kModule, "calc_daily_holding_returns")(valuations);
    py::object terms = nb::module_attr(kModule, "calc_daily_attribution_terms")(
        basic_infos, valuations, gov_curves, gov_spot_curves, exposures, builder, trading_dates, returns[2],
        curve_data);

    // The returns from the start on, joined with the terms on (bond, date).
    nb::Labels ids;
    const RowKeys holding_keys = row_keys(returns[0].attr("index"), ids, "chinabond_valuations");
    const RowKeys clean_keys = row_keys(returns[1].attr("index"), ids, "chinabond_valuations");
    const RowKeys term_keys = row_keys(terms.attr("index"), ids, "chinabond_valuations");
    // A bond held to its final payments earns them on the trading date on or
    // after the last one, measured from its last valuation; they replace the
    // terms the day has of it (its exposures' alone).
    const FinalPaymentRows paid = final_payment_rows(valuations, trading_dates);
    RowKeys paid_keys;
    for (std::size_t j = 0; j < paid.ids.size(); ++j) paid_keys.bond.push_back(ids.code(paid.ids[j]));
    paid_keys.stamp = paid.stamps;
    // Returns dated before start belong to the base date and are masked out. The terms get no
    // mask, as their rows begin with the second trading date.
    const auto from_start = [&](const RowKeys& k) {
        std::vector<char> keep(k.size());
        for (std::size_t i = 0; i < k.size(); ++i) keep[i] = k.stamp[i] >= start;
        return keep;
    };
    const std::vector<char> keep_holding = from_start(holding_keys), keep_clean = from_start(clean_keys),
                            keep_paid = from_start(paid_keys);
    // Builds the union of the four sets of rows. rows.take[k][r] is the row of input k behind
    // joined row r, or negative when that input has none; the indices 0 to 3 used below follow the
    // order of this list.
    const Aligned rows = align_rows({&holding_keys, &clean_keys, &term_keys, &paid_keys}, ids,
                                    {keep_holding, keep_clean, {}, keep_paid});
    const Cells holding(returns[0]), clean(returns[1]), term_cells(terms);
    py::list columns = nb::text_list(kReturnColumns);
    std::vector<std::size_t> explained;
    // Located by name, because the terms come back from a module attribute and their column order
    // is not taken for granted. The same goes for term_of below.
    for (const char* c : {"spread_return", "carry_return", "interest_rate_return"})
        explained.push_back(py::cast<std::size_t>(terms.attr("columns").attr("get_loc")(c)));
    // Each term column's place among the model's terms (kTermCount: none).
    std::vector<std::size_t> term_of;
    for (py::handle c : terms.attr("columns")) {
        columns.append(c);
        std::size_t k = 0;
        while (k < kTermColumns.size() && !nb::equals(c, py::str(kTermColumns[k]))) ++k;
        term_of.push_back(k);
    }
    const std::size_t width = py::len(columns), n_terms = term_cells.cols;
    std::array<double, bonds::kTermCount> booked{};
    py::array_t<double> cells({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(width)});
    for (std::size_t r = 0; r < rows.size(); ++r) {
        double* out = cells.mutable_data() + r * width;
        const std::int64_t h = rows.take[0][r], c = rows.take[1][r], t = rows.take[2][r], p = rows.take[3][r];
        // Tested first, so the final payment takes the place of whatever the other inputs hold for
        // that bond and day.
        if (p >= 0) {
            const auto j = static_cast<std::size_t>(p);
            out[0] = paid.holding[j];
            out[1] = paid.clean[j];
            out[2] = out[0] - out[1];
            out[3] = 0.0;
            bonds::paid_out_terms(out[1], booked);
            // A column that is not one of the model's terms has no booked value and is set to NaN
            // instead of reading past the end of booked.
            for (std::size_t k = 0; k < n_terms; ++k)
                out[4 + k] = term_of[k] < booked.size() ? booked[term_of[k]] : kNaN;
            continue;
        }
        out[0] = holding.at(h, 0);
        out[1] = clean.at(c, 0);
        // The coupon part is what remains of the holding return once the clean return is taken
        // off; it needs both rows, so a day with one of them alone gives NaN.
        out[2] = h >= 0 && c >= 0 ? out[0] - out[1] : kNaN;
        double sum = 0.0;  // a term that is not a number counts as 0
        for (std::size_t j : explained) {
            const double v = term_cells.at(t, j);
            if (!std::isnan(v)) sum += v;
        }
        // The part of the clean return that spread, carry and rates leave unexplained. A clean
        // return of 0.0030 with a spread term of 0.0010, carry of 0.0002 and a rate term of 0.0015
        // leaves 0.0003. Without a clean return row or a terms row there is nothing to compare,
        // and the cell is NaN.
        out[3] = c >= 0 && t >= 0 ? out[1] - sum : kNaN;
        for (std::size_t j = 0; j < n_terms; ++j) out[4 + j] = term_cells.at(t, j);
    }
    py::object return_terms = frame_over(cells, keys_index(rows.keys, ids), nb::pd().attr("Index")(columns));
    py::object krd = exposures[nb::text_list(kKeyRateColumns)];
    return py::make_tuple(return_terms, classification_exposures, krd);
}

namespace {

// ---- holding aggregation ----------------------------------------------------------------

}  // namespace

// Gives, per date and class, the weight held and the weighted average spread return. Two bonds of
// one class with weights 0.3 and 0.1 and spread returns 0.002 and 0.006 have a class weight of
// 0.4, shares of 0.75 and 0.25, and a class spread of 0.0015 + 0.0015 = 0.003. The inputs are
// joined by bond and date, so their rows need not be in the same order.
py::object calc_sector_spread_return(py::object bond_weights, py::object classification_exposures,
                                     py::object spread_returns) {
    const nb::Door door("calc_sector_spread_return");
    if (door.reads()) {
        nb::require_series_of_numbers(bond_weights, "bond_weights");
        nb::require_frame_of_numbers(classification_exposures, "classification_exposures");
        nb::require_series_of_numbers(spread_returns, "spread_returns");
        for (auto [value, name] : {std::pair{&bond_weights, "bond_weights"},
                                   std::pair{&classification_exposures, "classification_exposures"},
                                   std::pair{&spread_returns, "spread_returns"}})
            *value = nb::read_held(*value, name, nb::Days::each);
    }
    nb::Labels ids;
    const RowKeys exposure_keys =
        row_keys(classification_exposures.attr("index"), ids, "classification_exposures");
    const RowKeys weight_keys = row_keys(bond_weights.attr("index"), ids, "bond_weights");
    const RowKeys spread_keys = row_keys(spread_returns.attr("index"), ids, "spread_returns");
    const Cells exposure(classification_exposures), weight(bond_weights), spread(spread_returns);
    const std::size_t classes = exposure.cols;

    // Each bond's weight in its class column. A bond at weight 0 is no
    // constituent of that day (an index's weights give 0 to the bonds it held
    // on other days of the span) and stays out of the day's sums: its exact 0
    // would still move their compensation, and a day would add up differently
    // with every span around it.
    const Aligned held = align_rows({&exposure_keys, &weight_keys}, ids);
    std::vector<std::int64_t> held_dates;
    const std::vector<std::int32_t> held_date = date_positions(held.keys, held_dates);
    std::vector<double> details(held.size() * classes);
    for (std::size_t r = 0; r < held.size(); ++r) {
        // A bond with exposures but no weight reads as NaN here, and so do its products.
        const double w = weight.at(held.take[1][r], 0);
        for (std::size_t c = 0; c < classes; ++c)
            details[r * classes + c] = w == 0.0 ? kNaN : exposure.at(held.take[0][r], c) * w;
    }
    const std::vector<double> class_weights = sums_by_date(details, classes, held_date, held_dates.size());

    // Each bond's share of its class weight, times its spread return.
    const Aligned both = align_rows({&held.keys, &spread_keys}, ids);
    std::vector<std::int64_t> dates;
    const std::vector<std::int32_t> date = date_positions(both.keys, dates);
    std::vector<double> products(both.size() * classes);
    for (std::size_t r = 0; r < both.size(); ++r) {
        // This second join adds the rows of the spread returns. A row that has a spread return but
        // was in neither the exposures nor the weights has h below 0, and its share stays NaN.
        const std::int64_t h = both.take[0][r];
        const double s = spread.at(both.take[1][r], 0);
        for (std::size_t c = 0; c < classes; ++c) {
            double share = kNaN;
            if (h >= 0) {
                const auto row = static_cast<std::size_t>(h);
                // The class weight is looked up by held_date, not by date: the second join can
                // bring in further dates, so the same day may have different positions in the two
                // lists.
                share = details[row * classes + c] /
                        class_weights[static_cast<std::size_t>(held_date[row]) * classes + c];
            }
            products[r * classes + c] = share * s;
        }
    }
    const std::vector<double> class_spreads = sums_by_date(products, classes, date, dates.size());
    py::object columns = classification_exposures.attr("columns");
    // The two frames have separate date lists, since the spread returns can add dates to the
    // second one.
    return py::make_tuple(nb::frame(class_weights, date_index(held_dates), columns),
                          nb::frame(class_spreads, date_index(dates), columns));
}

namespace {

// Each row of `frame` times the weight of the same bond and date, on the rows of either.
std::pair<Aligned, std::vector<double>> weighted(const py::object& frame, const char* frame_name,
                                                 const py::object& weights, nb::Labels& ids) {
    const RowKeys frame_keys = row_keys(frame.attr("index"), ids, frame_name);
    const RowKeys weight_keys = row_keys(weights.attr("index"), ids, "daily_weights");
    const Cells cells(frame), w(weights);
    // The union of both row sets. A row present on one side alone multiplies with NaN and comes
    // out as NaN; the caller decides what that means, and the rows are returned with the products
    // so that it can label or sum them.
    Aligned rows = align_rows({&frame_keys, &weight_keys}, ids);
    std::vector<double> out(rows.size() * cells.cols);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double x = w.at(rows.take[1][r], 0);
        for (std::size_t c = 0; c < cells.cols; ++c)
            out[r * cells.cols + c] = cells.at(rows.take[0][r], c) * x;
    }
    return {std::move(rows), std::move(out)};
}

// The weights with every interbank-only day of the terms that no weight date
// covers added as a weight date, carrying the latest earlier weights: a
// portfolio dated by the exchange calendar would otherwise leave the terms of
// a day the exchanges closed (a weekend make-up day, or a weekday) without a
// holding. The terms' days include their base, the day before the first,
// whose key-rate exposures `krd` holds: a make-up day there carries the close
// before the first date onto the first date. The calendars are asked only
// when a term date lies off the weight dates and their shift.
py::object with_interbank_only_days(const py::object& daily_weights, const py::object& return_terms,
                                    const py::object& krd, const py::object& dates,
                                    const py::object& new_dates) {
    py::object pd = nb::pd();
    const std::vector<std::int64_t> weight_days = nb::day_numbers(dates, "daily_weights");
    // None tells the caller to go on with the weights it has; the exits below use it in the same
    // way.
    if (weight_days.empty()) return py::none();
    std::vector<std::int64_t> term_days;
    for (const auto& [frame, name] : {std::pair{&return_terms, "return_terms"}, std::pair{&krd, "krd"}}) {
        const std::vector<std::int64_t> days =
            nb::day_numbers(frame->attr("index").attr("get_level_values")(1).attr("unique")(), name);
        term_days.insert(term_days.end(), days.begin(), days.end());
    }
    std::sort(term_days.begin(), term_days.end());
    term_days.erase(std::unique(term_days.begin(), term_days.end()), term_days.end());
    const std::vector<std::int64_t> shifted = nb::day_numbers(new_dates, "daily_weights");
    const auto listed = [](const std::vector<std::int64_t>& v, std::int64_t d) {
        return std::find(v.begin(), v.end(), d) != v.end();
    };
    std::vector<std::int64_t> later;  // term days after the first weight date that are no weight date
    bool uncovered = false;
    for (std::int64_t d : term_days) {
        // Days up to the first weight date have no earlier weight to carry, and days that are
        // weight dates need none.
        if (d <= weight_days.front() || listed(weight_days, d)) continue;
        later.push_back(d);
        // A term day that the shifted dates reach is covered already. One day reached by neither
        // list is enough to go on, and the calendar is then asked about the whole list of later
        // days.
        if (!listed(shifted, d)) uncovered = true;
    }
    if (!uncovered) return py::none();
    const std::vector<std::int64_t> extra = nb::interbank_only_days(later);
    if (extra.empty()) return py::none();

    py::object level_dates = daily_weights.attr("index").attr("get_level_values")(1);
    const std::vector<std::int64_t> row_days = nb::day_numbers(level_dates, "daily_weights");
    py::list parts;
    parts.append(daily_weights);
    for (std::int64_t day : extra) {
        std::int64_t source = std::numeric_limits<std::int64_t>::min();
        // Looks for the latest weight date before the day that really has rows; a date can stand
        // in the index level without any row using it. The smallest integer marks "none found",
        // and such a day is passed over below.
        for (std::int64_t w : weight_days)
            if (w < day && w > source && listed(row_days, w)) source = w;
        if (source == std::numeric_limits<std::int64_t>::min()) continue;
        py::object source_date = nb::datetime_index_from_days({source})[py::int_(0)];
        py::object target_date = nb::datetime_index_from_days({day})[py::int_(0)];
        py::object rows = daily_weights[level_dates.attr("__eq__")(source_date)];
        py::object idx = rows.attr("index");
        py::object ids = idx.attr("get_level_values")(0);
        // The rows of the source date are repeated under the new date with ids and weights
        // unchanged. If the weights are dated Friday and Saturday is an interbank-only day,
        // Saturday gets a copy of Friday's rows; after the shift Friday's weights meet Saturday's
        // terms and the copy meets those of the next trading date.
        py::object moved =
            pd.attr("MultiIndex")
                .attr("from_arrays")(
                    py::make_tuple(
                        ids,
                        pd.attr("DatetimeIndex")(py::make_tuple(target_date)).attr("repeat")(py::len(rows))),
                    "names"_a = idx.attr("names"));
        parts.append(pd.attr("Series")(rows.attr("to_numpy")(), "index"_a = moved,
                                       "name"_a = daily_weights.attr("name")));
    }
    // Levels rebuilt sorted: the shift relabels the date level by position.
    py::object extended = pd.attr("concat")(parts).attr("sort_index")();
    py::object index = extended.attr("index");
    extended.attr("index") = pd.attr("MultiIndex")
                                 .attr("from_arrays")(py::make_tuple(index.attr("get_level_values")(0),
                                                                     index.attr("get_level_values")(1)),
                                                      "names"_a = index.attr("names"));
    return extended;
}

}  // namespace

namespace {

// The bonds held at a weight other than 0 on a date the bond-return kernel
// gives no holding return for, before a bond's first or after its last: every
// term of theirs counts 0.0 there.
void report_unreturned(const py::object& return_terms, const py::object& weights, const Aligned& rows,
                       nb::Labels& ids, const py::object& start_date, const py::object& end_date) {
    // The last close's weights move past the end: only the period's dates count.
    const std::int64_t first_day = nb::day_numbers(py::make_tuple(start_date), "start_date")[0];
    // Both ends of the period are included in the test below, which keeps the shifted weights past
    // the last date out of the report.
    const std::int64_t last_day = nb::day_numbers(py::make_tuple(end_date), "end_date")[0];
    const RowKeys term_keys = row_keys(return_terms.attr("index"), ids, "return_terms");
    const Cells terms(return_terms), w(weights);
    nb::DataGap gap;
    gap.what = "ChinaBond valuations";
    gap.consequence = "their factor terms are 0.0 there";
    gap.entry = "daily_holding_factor_attribution";
    gap.argument = "daily_weights";
    py::list labels;
    for (std::size_t b = 0; b < ids.size(); ++b) labels.append(ids.label(static_cast<std::int32_t>(b)));
    gap.set_ids(labels);
    // Column 0 is holding_return. The days with a return have to be marked before the second loop,
    // whose covers() test relies on them.
    for (std::size_t r = 0; r < term_keys.size(); ++r)
        if (!std::isnan(terms.at(static_cast<std::int64_t>(r), 0)))
            gap.seen(static_cast<std::size_t>(term_keys.bond[r]),
                     norvane::core::time::day_of_nanos(term_keys.stamp[r]));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double x = w.at(rows.take[1][r], 0);
        // Three kinds of rows are no gap: a weight of 0, no weight at all, and a bond that does
        // have a holding return that day.
        if (x == 0.0 || std::isnan(x) || !std::isnan(terms.at(rows.take[0][r], 0))) continue;
        const std::int64_t day = norvane::core::time::day_of_nanos(rows.keys.stamp[r]);
        // A day between two with returns is covered: the next return spans it.
        const auto b = static_cast<std::size_t>(rows.keys.bond[r]);
        if (gap.covers(b, day)) continue;
        if (day >= first_day && day <= last_day) gap.cells.emplace_back(b, day);
    }
    nb::report(std::move(gap));
}

}  // namespace

// Applies a holding to the per-bond terms. Weights dated at one close are moved to the next date,
// where they meet the returns earned on them, while key-rate exposures are weighted on their own
// date first and then moved. The four results are the weighted terms per bond and date, the class
// weights, the class spread returns and the key-rate durations per date.
py::object daily_holding_factor_attribution(py::object daily_weights, py::object start_date,
                                            py::object end_date) {
    const nb::Door door("daily_holding_factor_attribution");
    if (door.reads()) {
        daily_weights = require_bond_weights(daily_weights, "daily_weights");
        std::tie(start_date, end_date) =
            nb::read_span(start_date, end_date, "daily_holding_factor_attribution");
    }
    py::object first = nb::timestamp(start_date);
    py::object pd = nb::pd();
    py::object bond_lists = daily_weights.attr("index")
                                .attr("get_level_values")("order_book_id")
                                .attr("unique")()
                                .attr("tolist")();
    py::tuple terms =
        nb::module_attr(kModule, "daily_bond_factor_attribution_terms")(bond_lists, start_date, end_date);
    py::object return_terms = terms[0], classification_exposures = terms[1], krd = terms[2];

    const auto shifted_dates = [&](const py::object& weights) {
        // The shift works on the distinct dates of the index level, not on the rows. Dates Monday,
        // Tuesday and Wednesday become Tuesday, Wednesday and the next trading date after
        // Wednesday, so just the last one needs the calendar. The level therefore has to be in
        // ascending order.
        py::object dates = weights.attr("index").attr("levels")[py::int_(1)];
        py::object d = nb::timestamp(nb::ask("bond.get_next_trading_date", dates[py::int_(-1)]));
        py::list moved;
        for (std::size_t i = 1; i < py::len(dates); ++i) moved.append(dates[py::int_(i)]);
        moved.append(d);
        return std::pair(dates, pd.attr("DatetimeIndex")(moved));
    };
    auto [dates, new_dates] = shifted_dates(daily_weights);
    py::object weights = daily_weights;
    py::object extended = with_interbank_only_days(daily_weights, return_terms, krd, dates, new_dates);
    if (!extended.is_none()) {
        weights = extended;
        // The added dates change the level, so the shift is worked out again; new dates made for
        // the old level would no longer match it in length.
        std::tie(dates, new_dates) = shifted_dates(weights);
    }
    // The new index is set on a copy, because the unshifted weights are still needed for the
    // key-rate durations below and may be the caller's own series.
    py::object shift_weights = weights.attr("copy")();
    // Replaces the dates of the level while the row codes stay the same, so each weight moves to
    // the next date of the list without any row being touched.
    shift_weights.attr("index") =
        shift_weights.attr("index").attr("set_levels")(new_dates, "level"_a = "date");

    // The holding's key-rate durations, weighted on their own date and moved one date later.
    nb::Labels ids;
    // Uses the weights before the shift, since exposures and weights of the same close belong
    // together here.
    const auto [krd_rows, krd_weighted] = weighted(krd, "krd", weights, ids);
    std::vector<std::int64_t> krd_dates;
    const std::vector<std::int32_t> krd_date = date_positions(krd_rows.keys, krd_dates);
    const std::size_t n_krd = py::len(krd.attr("columns"));
    const std::vector<double> krd_sums = sums_by_date(krd_weighted, n_krd, krd_date, krd_dates.size());
    // The last date's sum has no later date in the list to move to and is dropped. With dates
    // Monday, Tuesday and Wednesday and sums a, b and c, the frame reads a on Tuesday and b on
    // Wednesday. The test for an empty list avoids taking 1 from an unsigned 0.
    const std::size_t kept = krd_dates.empty() ? 0 : krd_dates.size() - 1;
    py::object krd_duration =
        nb::frame(std::span<const double>(krd_sums.data(), kept * n_krd),
                  date_index(std::vector<std::int64_t>(krd_dates.begin() + (kept ? 1 : 0), krd_dates.end())),
                  krd.attr("columns"));

    py::tuple sectors = nb::module_attr(kModule, "calc_sector_spread_return")(
        shift_weights, classification_exposures, return_terms["spread_return"]);
    // The terms meet the shifted weights, so a row is the return of a day times the weight held at
    // the close before it.
    auto [term_rows, products] = weighted(return_terms, "return_terms", shift_weights, ids);
    report_unreturned(return_terms, shift_weights, term_rows, ids, start_date, end_date);
    // Rows with a weight but no term, or a term but no weight, count as 0.0, so that sums over the
    // bonds of a date are not turned into NaN.
    for (double& v : products)
        if (std::isnan(v)) v = 0.0;
    py::object return_attributions =
        nb::frame(products, keys_index(term_rows.keys, ids), return_terms.attr("columns"));
    // Weights carried onto the terms' base, or dated earlier, give rows before
    // the first date that hold no exposure: they are no date of the period.
    const auto from_first = [&](const py::object& frame) {
        // Compares dates elementwise and keeps those from start_date on. The end needs no such cut
        // for the terms' sake, but weights shifted past the last date can leave rows there.
        return frame[frame.attr("index").attr("__ge__")(first)];
    };
    return py::make_tuple(return_attributions, from_first(sectors[0]), from_first(sectors[1]),
                          from_first(krd_duration));
}

}  // namespace norvane::bond_factor
