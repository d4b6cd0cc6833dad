#include "bridge/benchmarks.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/check_clock.hpp"
#include "bridge/dates.hpp"
#include "bridge/doors.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/missing.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

constexpr const char* kSecmaster = "norvane.marketdata.secmaster";
constexpr const char* kFormatError = "基准格式有误: ";
constexpr const char* kIndexForms = "the id of a stock index, a bond index or a single bond";

// A cash account's overnight rate stays far below 0.1 % a day (about 28 % a
// year): a cash benchmark earning more is an annual rate, or percent, given
// for one date's return.
constexpr double kCashDailyLimit = 0.001;
constexpr double kDatesPerYear = 250.0;

bool is_member(py::handle value, const char* constants) {
    return truthy(module_attr("norvane.const", constants).attr("contains")(value));
}

py::object benchmark_type(const char* member) {
    return module_attr("norvane.const", "BenchmarkType").attr(member);
}

bool is_type(py::handle type, const char* member) {
    return py::reinterpret_borrow<py::object>(type).equal(benchmark_type(member));
}

std::string quoted(py::handle value) {
    return py::repr(value);
}

// Values as a refusal lists them: quoted, comma-separated.
std::string listed(const py::object& values) {
    return py::str(", ").attr("join")(builtin("map")(builtin("repr"), values)).cast<std::string>();
}

// InvalidInput "基准格式有误: " and `shown`, for a note to say the cause.
py::object invalid_format(py::handle shown) {
    return module_attr("norvane.exceptions", "InvalidInput")(py::str(kFormatError) + py::str(shown));
}

[[noreturn]] void refuse(py::handle shown, const std::string& cause) {
    raise("InvalidInput", py::str(py::str(kFormatError) + py::str(shown) + py::str(": ") + py::str(cause)));
}

// What an id is, in a refusal's words, as the asset-type registry knows it.
std::string what_it_is(py::handle id) {
    const py::object kind = module_attr(kSecmaster, "get_asset_type")(id);
    const py::object types = module_attr("norvane.const", "AssetType");
    const std::vector<std::pair<const char*, const char*>> named = {{"INDEX", "a stock index"},
                                                                    {"STOCK", "a stock"},
                                                                    {"FUND", "an exchange-traded fund"},
                                                                    {"PUBLIC_FUND", "a public fund"},
                                                                    {"CONVERTIBLE", "a convertible"},
                                                                    {"FUTURES", "a future"},
                                                                    {"OPTION", "an option"},
                                                                    {"BOND", "a single bond"}};
    for (const auto& [member, text] : named)
        if (kind.equal(types.attr(member))) return text;
    return "";
}

// An id the registry knows as no index where an index id belongs (a str): a
// public fund, whose net values make no index, or a stock, an ETF, a future...
// whose own return an index benchmark would silently become in one entry and
// be refused as in another. `mixed` for a component of a mixed benchmark.
void refuse_no_index(py::handle id, py::handle shown, bool mixed) {
    const std::string what = what_it_is(id);
    if (what.empty() || what == "a stock index" || what == "a single bond") return;
    const bool fund = what == "a public fund";
    refuse(shown, quoted(id) + " is " + what + ", not an index: " +
                      std::string(mixed ? "a 'mixed_index' benchmark weighs ids each of which is "
                                        : "an 'index' benchmark takes ") +
                      kIndexForms + ", whose closes or valuations make its returns" +
                      (fund ? " (a fund's net values make none)" : ""));
}

// A rate or an id of another kind where an index id belongs.
void refuse_unpriced(py::handle given, py::handle shown) {
    // The registry takes exactly a str.
    const py::str id(given);
    if (names_rate(id))
        refuse(shown, quoted(id) +
                          " names a rate, a benchmark of its own ({'type': 'yield_rate', 'detail': " +
                          quoted(id) + "}), not an index: an 'index' benchmark takes " + kIndexForms);
    refuse_no_index(id, shown, false);
}

// A rate among a mixed benchmark's ids, which would otherwise be fetched as an
// index and reported as missing data.
[[noreturn]] void refuse_rate_in_mixed(py::handle id, py::handle shown) {
    py::object error = invalid_format(shown);
    error.attr("add_note")(
        "A mixed benchmark ('mixed_index') takes index ids and their weights: stock "
        "indexes, bond indexes or single bonds. " +
        quoted(id) + " names a rate, a benchmark of its own ({'type': 'yield_rate', 'detail': " + quoted(id) +
        "}) that cannot be part of a mixed one.");
    raise_object(error);
}

// A mixed benchmark's weights are finite real numbers: a text or a Decimal
// would end in Python's TypeError of a sum, naming nothing, a missing or
// infinite one make every date's return so. `shown`, when set, is the
// description the weights come from.
void refuse_unweighed(py::handle detail, const BenchmarkArguments& names, const py::object& shown) {
    const py::object decimal = py::module_::import("decimal").attr("Decimal");
    for (py::handle item : detail.attr("items")()) {
        const py::object weight = item[py::int_(1)];
        if (PyNumber_Check(weight.ptr()) && !is_complex(weight) && !py::isinstance(weight, decimal)) {
            const std::string what =
                argument_text(names.detail) + ": the weight of " + quoted(item[py::int_(0)]);
            const double w = require_number(weight, what);
            if (!std::isfinite(w))
                raise_builtin(PyExc_ValueError, what + " is " +
                                                    (std::isnan(w) ? "missing (NaN)" : "infinite") +
                                                    ": a weight is a finite share of the benchmark");
            continue;
        }
        const std::string cause =
            "the weight of " + quoted(item[py::int_(0)]) + " is " + type_name(weight) + " " + quoted(weight) +
            ", no number: a 'mixed_index' benchmark's weights are fractions summing to 1 "
            "(int or float)";
        if (shown) refuse(shown, cause);
        raise_builtin(PyExc_TypeError, argument_text(names.detail) + ": " + cause);
    }
}

[[noreturn]] void refuse_detail(const BenchmarkArguments& names, py::handle type, const char* takes,
                                py::handle detail) {
    raise_builtin(PyExc_TypeError, argument_text(names.detail) + " of a benchmark of type " + quoted(type) +
                                       " must be " + takes + ", got " + type_name(detail) + " " +
                                       quoted(detail));
}

// Logs and warns `<entry>: argument '<argument>' <text>` under the outermost
// entry's benchmark argument, once per call.
void warn_benchmark(const BenchmarkArguments& names, const std::string& text) {
    module_attr("norvane.logger", "warn_argument")(names.entry, names.detail, "benchmark", text);
}

void check_cash(py::handle detail, const BenchmarkArguments& names) {
    // A Series gives each date its own return.
    if (py::isinstance(detail, pd().attr("Series"))) return;
    const double daily =
        require_number(detail, argument_text(names.detail) + " of a benchmark of type 'cash'");
    // A missing or infinite rate would be every date's return.
    require_numbers(detail, names.detail);
    if (!(std::fabs(daily) > kCashDailyLimit)) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "holds a cash benchmark earning %g on every date, %+.3g %% over a year of %.0f dates: no "
                  "cash account earns that; the detail is one date's return, not an annual rate (2 %% a "
                  "year is about 0.00008 a date)",
                  daily, (std::pow(1.0 + daily, kDatesPerYear) - 1.0) * 100.0, kDatesPerYear);
    warn_benchmark(names, text);
}

}  // namespace

void refuse_benchmark_format(py::handle description) {
    py::object error = invalid_format(description);
    error.attr("add_note")(
        "A benchmark description is a dict with 'type' and 'detail' (and an optional 'name'): "
        "{'type': 'index', 'detail': '000300.XSHG'}; "
        "{'type': 'mixed_index', 'detail': {'000300.XSHG': 0.6, 'ZVB001.INDX': 0.4}}, weights as fractions "
        "summing to 1; "
        "{'type': 'yield_rate', 'detail': 'YIELD1Y'} ('YIELD' and a tenor label) or an offered rate id such "
        "as "
        "'SHIBOR3M'; {'type': 'cash', 'detail': 0.0001}, a constant daily return.");
    raise_object(error);
}

IndexKind index_kind(py::handle id, const char* module) {
    if (truthy(module_attr(module, "maybe_bond_index")(id))) return IndexKind::bond_index;
    const py::module_ m = py::module_::import(module);
    if (py::hasattr(m, "maybe_bond") && truthy(m.attr("maybe_bond")(id))) return IndexKind::bond;
    if (!ask("bond.instruments", id).is_none()) return IndexKind::bond;
    return IndexKind::equity;
}

bool names_rate(py::handle id) {
    if (!PyUnicode_Check(id.ptr())) return false;
    const auto text = py::cast<std::string>(id);
    return text.rfind("YIELD", 0) == 0 ||
           (text.find('.') == std::string::npos && !ask("bond.get_interbank_offered_rate", id).is_none());
}

void read_benchmark(py::handle type, py::handle detail, const BenchmarkArguments& names, py::handle shown) {
    const CheckClock clock;
    const bool description = !shown.is_none();
    const py::object format_error_shown = py::reinterpret_borrow<py::object>(description ? shown : detail);
    auto format_error = [&] { refuse_benchmark_format(shown); };

    if (!description) require_text(type, names.type);
    if (!is_member(type, "BenchmarkType")) {
        if (description) format_error();
        py::object error = builtin("NotImplementedError")(type);
        error.attr("add_note")(argument_text(names.type) + " is no benchmark type; the types are " +
                               listed(benchmark_type("members")()));
        raise_object(error);
    }

    if (is_type(type, "INDEX")) {
        if (description) {
            if (!PyUnicode_Check(detail.ptr())) format_error();
        } else {
            if (PyDict_Check(detail.ptr()))
                refuse_detail(names, type,
                              "an index id (a dict of index ids to weights is a 'mixed_index' one)", detail);
            require_given_text(detail, names.detail, PyExc_AttributeError);
        }
        refuse_unpriced(detail, format_error_shown);
    } else if (is_type(type, "MIXED_INDEX")) {
        if (description) {
            if (!PyDict_Check(detail.ptr())) format_error();
        } else {
            require_mapping(detail, names.detail, "index id to weight");
        }
        refuse_unweighed(detail, names, description ? format_error_shown : py::object());
        const py::object ids = builtin("list")(detail);
        // A rate (in a dict) is refused once no id is of another kind; each id is
        // asked whether it names one once.
        py::object rate;
        for (py::handle id : ids) {
            if (description && !PyUnicode_Check(id.ptr())) format_error();
            require_given_text(id, names.detail, PyExc_AttributeError);
            if (!names_rate(id))
                refuse_no_index(id, format_error_shown, true);
            else if (!rate)
                rate = py::reinterpret_borrow<py::object>(id);
        }
        if (rate && PyDict_Check(detail.ptr())) refuse_rate_in_mixed(rate, format_error_shown);
    } else if (is_type(type, "YIELD_RATE")) {
        if (description) {
            if (!PyUnicode_Check(detail.ptr())) format_error();
        } else if (!PyUnicode_Check(detail.ptr())) {
            refuse_detail(names, type,
                          "a rate id ('YIELD' and a tenor label, or an offered rate id such as 'SHIBOR3M')",
                          detail);
        }
    } else {
        if (description) {
            if (!PyFloat_Check(detail.ptr()) && !PyLong_Check(detail.ptr())) format_error();
        }
        check_cash(detail, names);
    }
}

IndexKind read_index_id(py::handle id, const char* name, const char* module) {
    const CheckClock clock;
    require_given_text(id, name, PyExc_AttributeError);
    refuse_unpriced(id, id);
    return index_kind(id, module);
}

void read_bond_index(py::handle id, const char* name, const char* entry) {
    const CheckClock clock;
    if (id.is_none()) return;
    require_given_text(id, name);
    // A single bond is its own one constituent.
    if (index_kind(id, kSecmaster) != IndexKind::equity) return;
    // An id the client knows as no bond index; any other is looked up as one.
    const std::string what = what_it_is(id);
    if (what.empty()) return;
    refuse(id, quoted(id) + " is " + what + ", no bond index: " + argument_text(name) + " of " + entry +
                   " is a bond index id (such as 'ZVB001.INDX'), whose constituents' factor terms make the "
                   "benchmark's, a single bond, or None");
}

void read_bond_side(py::handle type, py::handle detail, const char* name, const char* entry) {
    const CheckClock clock;
    if (is_type(type, "INDEX")) return read_bond_index(detail, name, entry);
    if (!is_type(type, "MIXED_INDEX")) return;
    py::object first;
    for (py::handle id : builtin("list")(detail)) {
        // An id of a bond side, or one the client does not know, which is looked up as a bond index.
        if (!PyUnicode_Check(id.ptr()) || index_kind(id, kSecmaster) != IndexKind::equity ||
            what_it_is(id).empty())
            return;
        if (!first) first = py::reinterpret_borrow<py::object>(id);
    }
    if (first) read_bond_index(first, name, entry);
}

void read_stock_index(py::handle id, py::handle dates, const char* name, const char* entry,
                      py::handle model) {
    const CheckClock clock;
    // Another kind of id is the computation's to refuse.
    if (!PyUnicode_CheckExact(id.ptr())) return;
    const bool bond_index = truthy(module_attr(kSecmaster, "maybe_bond_index")(id));
    if (!bond_index && ask("bond.instruments", id).is_none()) return;
    const py::object days = as_dates(dates, "dates");
    const std::string what = "stock factor loadings of model " + std::string(py::str(model));
    report(benchmark_gap(what.c_str(), "its exposures are 0.0 there", entry, name, id, days,
                         std::vector<char>(py::len(days), 0), "bond_benchmark"));
}

DataGap benchmark_gap(const char* what, const char* consequence, const char* entry, const char* argument,
                      py::handle id, py::handle dates, const std::vector<char>& has, const char* cause) {
    py::list ids;
    ids.append(id);
    DataGap gap = DataGap::of_panel(what, consequence, entry, argument, dates, ids, has);
    gap.role = DataRole::benchmark;
    gap.cause = cause;
    return gap;
}

void read_model(py::handle model, const char* name) {
    const CheckClock clock;
    require_given_text(model, name);
    if (is_member(model, "StockFactorModel")) return;
    const py::object models = module_attr("norvane.const", "StockFactorModel").attr("members")();
    raise_builtin(PyExc_ValueError, argument_text(name) + " is " + quoted(model) +
                                        ", no stock factor model; the models are " + listed(models) +
                                        " (norvane.const.StockFactorModel)");
}

}  // namespace norvane::bridge
