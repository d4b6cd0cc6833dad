// ChinaBond short valuations by bond and date (a dual-listed bond valued under
// its interbank code and handed back under the id asked for) and the ChinaBond
// treasury yield curve by date and tenor.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/inplace.hpp"
#include "bridge/texts.hpp"
#include "core/bonds/handout.hpp"
#include "fixedinfo_doc.hpp"

namespace nb = norvane::bridge;
namespace core = norvane::core::bonds;
namespace py = pybind11;
namespace doc = fixedinfo_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kValuationLabel = "估值数据";
constexpr const char* kTreasuryCurve = "中债国债收益率曲线";

constexpr const char* get_chinabond_valuation_doc = R"(
    对于跨银行间-交易所发行，存在数据缺失的债券，以银行间合约估值数据填充交易所合约估值数据

    PARAMETER
    ---------
    bond_list: list 债券列表
    start_date: string 开始日期
    end_Date: string 结束日期

    RETURN
    ------
    填充后中债估值数据（例如到期收益率、日终全价、应计利息等）
    )";
constexpr const char* get_treasury_bond_yield_doc = "获取国债收益率相关数据";

constexpr const char* kModule = "norvane.marketdata.fixedinfo";

// id -> interbank code, from the client's market codes; every id stands for
// itself when the client has no usable answer.
py::dict twin_map(const py::object& bond_list) {
    try {
        py::object codes = nb::client_fn("bond.get_secu_market_code")(bond_list);
        return codes["NIB"].attr("dropna")().attr("to_dict")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_KeyError)) throw;
    }
    py::dict identity;
    for (py::handle id : bond_list) identity[id] = id;
    return identity;
}

// The ids sent to the client, in first-appearance order, and for each the
// requested ids (each once, in request order) that its rows stand for.
struct Query {
    py::list ids;
    std::vector<py::list> requesters;
};

Query plan_query(const py::object& bond_list, const py::dict& twins) {
    Query q;
    py::dict slot;      // queried id -> position in q.ids
    py::set requested;  // requested ids already placed
    for (py::handle id : bond_list) {
        py::object queried = py::reinterpret_borrow<py::object>(id);
        if (twins.contains(id)) {
            py::object code = twins[id];
            if (!nb::equals(code, id)) queried = code;
        }
        if (!slot.contains(queried)) {
            slot[queried] = py::len(q.ids);
            q.ids.append(queried);
            q.requesters.emplace_back();
        }
        if (requested.contains(id)) continue;
        requested.add(id);
        q.requesters[py::cast<std::size_t>(slot[queried])].append(id);
    }
    return q;
}

py::object first_rows(const py::object& frame, py::ssize_t n) {
    return frame.attr("iloc")[py::slice(0, n, 1)];
}

std::vector<std::int32_t> int32s(const py::object& values) {
    const std::vector<std::int64_t> wide = nb::int64s(values);
    return {wide.begin(), wide.end()};
}

// The frame's column behind each field (-1 for none), as the reindex onto the fields finds them.
std::vector<std::int64_t> source_columns(const py::object& frame, const py::object& fields) {
    py::object columns = frame.attr("columns");
    if (nb::truthy(columns.attr("is_unique"))) return nb::int64s(columns.attr("get_indexer")(fields));
    // Repeated labels pass the reindex only when they are the fields themselves.
    std::vector<std::int64_t> same(static_cast<std::size_t>(py::len(fields)));
    for (std::size_t j = 0; j < same.size(); ++j) same[j] = static_cast<std::int64_t>(j);
    return same;
}

// Rows `take` of the frame's columns `source` (-1: a column of missing
// values) on `index`, with the columns and kinds of `shell`. The float64
// columns are gathered into one block; any other is taken by numpy or by its
// own array type.
py::object taken(const py::object& frame, const py::object& shell, const std::vector<std::int64_t>& source,
                 const std::vector<std::int64_t>& take, const py::object& index) {
    py::object pd = nb::pd(), np = nb::np();
    const py::list kinds(shell.attr("dtypes").attr("tolist")());
    const std::size_t n = take.size();
    auto column = [&](std::int64_t j) -> py::object {
        return frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
    };
    std::vector<std::size_t> floats, others;
    for (std::size_t j = 0; j < kinds.size(); ++j) {
        const bool number = py::isinstance<py::dtype>(kinds[j]) &&
                            py::reinterpret_borrow<py::dtype>(kinds[j]).equal(py::dtype::of<double>());
        (number ? floats : others).push_back(j);
    }
    py::object out;
    if (floats.empty()) {
        out = pd.attr("DataFrame")("index"_a = index);
    } else {
        py::array_t<double> block({static_cast<py::ssize_t>(floats.size()), static_cast<py::ssize_t>(n)});
        py::list labels;
        for (std::size_t i = 0; i < floats.size(); ++i) {
            const std::size_t j = floats[i];
            labels.append(py::int_(j));
            double* to = block.mutable_data(static_cast<py::ssize_t>(i));
            if (source[j] < 0) {
                std::fill(to, to + n, std::numeric_limits<double>::quiet_NaN());
                continue;
            }
            const auto values = py::array_t<double>::ensure(column(source[j]).attr("to_numpy")());
            if (!values || values.ndim() != 1)
                nb::raise_builtin(PyExc_TypeError,
                                  "the client's valuations must be one value per row and field");
            const auto* from = reinterpret_cast<const char*>(values.data());
            const py::ssize_t stride = values.strides(0);
            if (stride != static_cast<py::ssize_t>(sizeof(double))) {
                for (std::size_t r = 0; r < n; ++r)
                    std::memcpy(to + r, from + take[r] * stride, sizeof(double));
                continue;
            }
            // A bond's rows usually lie together: copied run by run.
            for (std::size_t r = 0; r < n;) {
                std::size_t end = r + 1;
                while (end < n && take[end] == take[end - 1] + 1) ++end;
                std::memcpy(to + r, from + take[r] * stride, (end - r) * sizeof(double));
                r = end;
            }
        }
        out =
            pd.attr("DataFrame")(block.attr("T"), "index"_a = index, "columns"_a = labels, "copy"_a = false);
    }
    py::object rows = nb::int64_array(take);
    for (std::size_t j : others) {
        // A field the client lacks is a float64 column: any other has a source.
        py::object series = column(source[j]), dtype = series.attr("dtype");
        py::object values;
        if (!py::isinstance<py::dtype>(dtype))
            values = series.attr("array").attr("take")(rows);
        else if (py::reinterpret_borrow<py::dtype>(dtype).kind() == 'O')
            values = nb::taken_objects(series.attr("to_numpy")(), take, "valuations");
        else
            values = np.attr("take")(series.attr("to_numpy")(), rows);
        // As a series of its own kind: an array of objects would be read anew for dates.
        out.attr("insert")(py::int_(j), py::int_(j),
                           pd.attr("Series")(values, "index"_a = index, "dtype"_a = dtype, "copy"_a = false));
    }
    out.attr("columns") = shell.attr("columns");
    return out.attr("__finalize__")(frame);
}

// A level's row codes, checked where they lie and widened once.
std::vector<std::int32_t> codes_of(const py::object& index, py::ssize_t level, std::size_t rows) {
    const nb::LevelCodes in = nb::level_codes_in_place(index, level, rows, "valuations");
    std::vector<std::int32_t> out(rows);
    in.rows.each([&](std::size_t r, std::int64_t code) { out[r] = static_cast<std::int32_t>(code); });
    return out;
}

// Codes in the integer width a MultiIndex keeps for a level of `n_labels` labels.
template <class T>
py::array narrowed(std::span<const std::int32_t> table, std::span<const std::int32_t> key) {
    py::array_t<T> out(static_cast<py::ssize_t>(key.size()));
    T* to = out.mutable_data();
    for (std::size_t r = 0; r < key.size(); ++r)
        to[r] = static_cast<T>(table[static_cast<std::size_t>(key[r])]);
    return out;
}
py::array level_codes_through(std::span<const std::int32_t> table, std::span<const std::int32_t> key,
                              std::size_t n_labels) {
    if (n_labels < 127) return narrowed<std::int8_t>(table, key);
    if (n_labels < 32767) return narrowed<std::int16_t>(table, key);
    return narrowed<std::int32_t>(table, key);
}

// The labels of `sample` as a MultiIndex level: pandas' categories of them
// (sorted, missing ones left out), and each sample value's code. Texts or
// naive timestamps that already ascend are their own categories.
std::pair<py::object, std::vector<std::int32_t>> as_level(const py::object& sample) {
    py::object pd = nb::pd();
    py::object level;
    if (py::type::handle_of(sample).is(pd.attr("DatetimeIndex")) && sample.attr("tz").is_none() &&
        !nb::truthy(sample.attr("hasnans"))) {
        const auto stamps = nb::ns_stamps(sample);
        const std::int64_t* v = stamps.data();
        bool ascending = true;
        for (py::ssize_t i = 1; i < stamps.size() && ascending; ++i) ascending = v[i - 1] < v[i];
        if (ascending) level = pd.attr("DatetimeIndex")(sample.attr("to_numpy")());
    } else if (nb::equals(sample.attr("dtype"), py::str("object"))) {
        const py::list texts(sample.attr("tolist")());
        if (nb::ascending_texts(texts)) level = pd.attr("Index")(texts, "dtype"_a = "object");
    }
    if (level) {
        std::vector<std::int32_t> code(static_cast<std::size_t>(py::len(level)));
        for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::int32_t>(i);
        return {level, code};
    }
    py::object categorical = pd.attr("Categorical")(sample);
    return {categorical.attr("categories"), int32s(categorical.attr("codes"))};
}

// The frame of the requested fields, each queried id's rows once for every
// requested id it stands for, bond by bond in the client's order; of rows
// repeating an (id, date) pair the first. The columns are read once and the
// result built once.
py::object under_requested_ids(const py::object& frame, const py::object& fields, const Query& query) {
    py::dict rename;
    rename[py::str("time_to_maturity")] = py::str("period_of_repayment");
    // The columns as pandas makes them (names, order, kinds), from the frame without its rows.
    py::object shell =
        first_rows(frame, 0).attr("reindex")("columns"_a = fields).attr("rename")("columns"_a = rename);
    py::list names;
    names.append("order_book_id");
    names.append("date");
    if (py::len(frame) == 0) {
        // An empty answer may come without its two levels.
        py::list empty;
        empty.append(py::list());
        empty.append(py::list());
        shell.attr("index") = nb::pd().attr("MultiIndex").attr("from_arrays")(empty, "names"_a = names);
        return shell;
    }
    py::object index = frame.attr("index");
    if (!py::isinstance(index, nb::pd().attr("MultiIndex")) || py::len(index.attr("levels")) != 2)
        nb::raise_builtin(PyExc_TypeError, "the client's valuations must be indexed by bond and date");
    const auto n = static_cast<std::size_t>(py::len(frame));
    py::list level(nb::level_labels(index, 0).attr("tolist")());
    const std::vector<std::int32_t> bond = codes_of(index, 0, n), date = codes_of(index, 1, n);
    const core::BondRuns runs = core::runs_by_bond(
        bond, date, level.size(), static_cast<std::size_t>(py::len(nb::level_labels(index, 1))));

    py::dict slot;
    for (std::size_t i = 0; i < query.ids.size(); ++i) slot[query.ids[i]] = i;
    py::list labels;
    std::vector<std::int32_t> run_of_label;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::int32_t code = runs.bond[k];
        py::object id =
            code < 0 ? py::object(py::float_(NAN)) : py::object(level[static_cast<std::size_t>(code)]);
        py::list standing;
        if (code >= 0 && slot.contains(id))
            standing = query.requesters[py::cast<std::size_t>(slot[id])];
        else
            standing.append(id);
        for (py::handle name : standing) {
            labels.append(name);
            run_of_label.push_back(static_cast<std::int32_t>(k));
        }
    }
    const core::Handout out = core::hand_out(runs, run_of_label);

    // The dates handed out, each once in the order first met, as the rows' own values.
    std::vector<std::int32_t> sample_of(static_cast<std::size_t>(py::len(nb::level_labels(index, 1))) + 1,
                                        -1);
    std::vector<std::int64_t> sample_rows;
    std::vector<std::int32_t> date_key(out.take.size());
    for (std::size_t r = 0; r < out.take.size(); ++r) {
        auto& s = sample_of[static_cast<std::size_t>(date[static_cast<std::size_t>(out.take[r])] + 1)];
        if (s < 0) {
            s = static_cast<std::int32_t>(sample_rows.size());
            sample_rows.push_back(out.take[r]);
        }
        date_key[r] = s;
    }
    const auto [ids, id_code] = as_level(nb::pd().attr("Index")(labels, "dtype"_a = "object"));
    const auto [days, day_code] =
        as_level(index.attr("take")(nb::int64_array(sample_rows)).attr("get_level_values")(1));
    py::list levels, codes;
    levels.append(ids);
    levels.append(days);
    codes.append(level_codes_through(id_code, out.label, static_cast<std::size_t>(py::len(ids))));
    codes.append(level_codes_through(day_code, date_key, static_cast<std::size_t>(py::len(days))));
    py::object rows = nb::pd().attr("MultiIndex")("levels"_a = levels, "codes"_a = codes, "names"_a = names,
                                                  "verify_integrity"_a = false);
    return taken(frame, shell, source_columns(frame, fields), out.take, rows);
}

py::object get_chinabond_valuation(py::object bond_list, py::object fields, py::object start_date,
                                   py::object end_date) {
    nb::require_ids(bond_list, "bond_list");
    const py::object start = nb::read_day(start_date, "start_date"), end = nb::read_day(end_date, "end_date");
    const Query query = plan_query(bond_list, twin_map(bond_list));

    if (py::isinstance<py::str>(fields)) {
        py::list one;
        one.append(fields);
        fields = one;
    }
    const py::str repayment("period_of_repayment"), maturity("time_to_maturity");
    // The client knows the remaining term as time_to_maturity: the caller's list is edited in place.
    const int has = PySequence_Contains(fields.ptr(), repayment.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 1) {
        fields.attr("remove")(repayment);
        fields.attr("append")(maturity);
    }

    py::object frame =
        nb::ask_call("bond.get_valuation", py::make_tuple(query.ids, start, end),
                     py::dict("source"_a = "chinabond", "fields"_a = fields, "valuation_type"_a = "short"));
    if (frame.is_none()) {
        // The bounds the caller gave.
        py::list bounds;
        bounds.append(start_date);
        bounds.append(end_date);
        nb::raise("MissingData", kValuationLabel, query.ids, bounds);
    }
    return under_requested_ids(frame, fields, query);
}

// A float64 column's values, or none when it holds another kind.
std::optional<nb::DoubleArray> float_column(const py::object& frame, const char* label) {
    py::object column = frame[py::str(label)];
    if (!py::isinstance(column, nb::pd().attr("Series")) ||
        py::str(column.attr("dtype")).cast<std::string>() != "float64")
        return std::nullopt;
    return nb::as_doubles(column);
}

// The curve's (date, tenor, rate) rows as a dates x tenors frame, both sorted,
// read in one pass when the dates are plain days, the tenors and rates floats
// and each (date, tenor) met once; else pandas pivots them (and refuses a
// repeated pair its own way).
py::object pivoted(const py::object& curve) {
    const auto by_pandas = [&] {
        return curve.attr("droplevel")(0).attr("pivot")("columns"_a = "tenor", "values"_a = "rate");
    };
    py::object pd = nb::pd();
    if (!py::isinstance(curve, pd.attr("DataFrame"))) return by_pandas();
    py::object index = curve.attr("index"), columns = curve.attr("columns");
    if (!py::isinstance(index, pd.attr("MultiIndex")) || py::len(index.attr("names")) != 2 ||
        !nb::truthy(columns.attr("is_unique")) || !nb::truthy(columns.attr("__contains__")("tenor")) ||
        !nb::truthy(columns.attr("__contains__")("rate")))
        return by_pandas();
    py::object days = index.attr("get_level_values")(1);
    if (!py::isinstance(days, pd.attr("DatetimeIndex")) ||
        py::str(days.attr("dtype")).cast<std::string>() != "datetime64[ns]")
        return by_pandas();
    const std::optional<nb::DoubleArray> tenors_read = float_column(curve, "tenor"),
                                         rates_read = float_column(curve, "rate");
    if (!tenors_read || !rates_read) return by_pandas();
    const nb::DoubleArray &tenor = *tenors_read, &rate = *rates_read;
    const std::vector<std::int64_t> stamp = nb::int64s(nb::ns_stamps(days));
    const std::size_t n = stamp.size();
    if (n == 0 || tenor.size() != static_cast<py::ssize_t>(n) || rate.size() != static_cast<py::ssize_t>(n))
        return by_pandas();
    // A NaT or NaN label, or a signed zero (equal to zero yet shown apart), is left to pandas.
    for (std::size_t r = 0; r < n; ++r)
        if (stamp[r] == std::numeric_limits<std::int64_t>::min() || std::isnan(tenor.data()[r]) ||
            (tenor.data()[r] == 0.0 && std::signbit(tenor.data()[r])))
            return by_pandas();
    std::vector<std::int64_t> row_days(stamp);
    std::sort(row_days.begin(), row_days.end());
    row_days.erase(std::unique(row_days.begin(), row_days.end()), row_days.end());
    std::vector<double> tenors(tenor.data(), tenor.data() + n);
    std::sort(tenors.begin(), tenors.end());
    tenors.erase(std::unique(tenors.begin(), tenors.end()), tenors.end());
    const std::size_t cols = tenors.size();
    std::vector<double> cells(row_days.size() * cols, std::numeric_limits<double>::quiet_NaN());
    std::vector<char> met(cells.size(), 0);
    for (std::size_t r = 0; r < n; ++r) {
        const auto i = static_cast<std::size_t>(std::lower_bound(row_days.begin(), row_days.end(), stamp[r]) -
                                                row_days.begin());
        const auto j = static_cast<std::size_t>(
            std::lower_bound(tenors.begin(), tenors.end(), tenor.data()[r]) - tenors.begin());
        if (std::exchange(met[i * cols + j], 1)) return by_pandas();
        cells[i * cols + j] = rate.data()[r];
    }
    py::object row_index = pd.attr("DatetimeIndex")(
        nb::int64_array(row_days).attr("astype")("datetime64[ns]"), "name"_a = days.attr("name"));
    py::object tenor_index = pd.attr("Index")(
        py::array_t<double>(static_cast<py::ssize_t>(cols), tenors.data()), "name"_a = "tenor");
    return nb::frame(cells, row_index, tenor_index);
}

// Whether two indexes of plain days hold the same days (each any number of
// times), compared on their stamps rather than as sets of Timestamps.
bool same_days(const py::object& a, const py::object& b) {
    std::vector<std::int64_t> days[2];
    for (int k = 0; k < 2; ++k) {
        const py::object& index = k == 0 ? a : b;
        if (!py::isinstance(index, nb::pd().attr("DatetimeIndex")) ||
            py::str(index.attr("dtype")).cast<std::string>() != "datetime64[ns]")
            return false;
        days[k] = nb::int64s(nb::ns_stamps(index));
        if (std::find(days[k].begin(), days[k].end(), std::numeric_limits<std::int64_t>::min()) !=
            days[k].end())
            return false;
        std::sort(days[k].begin(), days[k].end());
        days[k].erase(std::unique(days[k].begin(), days[k].end()), days[k].end());
    }
    return days[0] == days[1];
}

py::object get_treasury_bond_yield(py::object dates) {
    dates = nb::read_days(dates, "dates", nb::Days::period).attr("copy")();
    py::object curve =
        nb::ask_call("bond.get_yield_curves", py::tuple(),
                     py::dict("names"_a = kTreasuryCurve, "type"_a = "yield_curve",
                              "start_date"_a = dates[py::int_(0)], "end_date"_a = dates[py::int_(-1)]));
    if (curve.is_none()) {
        py::dict kwargs;
        kwargs["dates"] = dates;
        nb::raise_package_error("MissingData", py::make_tuple(kTreasuryCurve), kwargs);
    }
    py::object frame = pivoted(curve);
    if (!same_days(frame.attr("index"), dates))
        frame = nb::module_attr(kModule, "maybe_reindex")(frame, dates);
    // After the reindex: a date between two requested ones never feeds the fill.
    frame.attr("ffill")("inplace"_a = true);
    return frame;
}

}  // namespace

PYBIND11_MODULE(fixedinfo, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");
    m.attr("maybe_reindex") = py::module_::import("norvane.utils.framekit").attr("maybe_reindex");

    nb::def(m, "get_chinabond_valuation", &get_chinabond_valuation,
            std::string(get_chinabond_valuation_doc) + doc::get_chinabond_valuation, py::arg("bond_list"),
            py::arg("fields"), py::arg("start_date"), py::arg("end_date"));
    // The whole text is fixed: nothing follows it.
    nb::def(m, "get_treasury_bond_yield", &get_treasury_bond_yield, get_treasury_bond_yield_doc,
            py::arg("dates"), py::pos_only());
}
