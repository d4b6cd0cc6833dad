// ChinaBond short valuations by bond and date (a dual-listed bond valued under
// its interbank code and handed back under the id asked for) and the ChinaBond
// treasury yield curve by date and tenor.
#include <cmath>
#include <cstdint>
#include <vector>

#include "bridge/bridge.hpp"
#include "fixedinfo_doc.hpp"

namespace nb = norvane::bridge;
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

// Each queried id's rows once for every requested id it stands for, bond by
// bond in the client's order; rows of an id not queried keep their id.
py::object under_requested_ids(py::object frame, const Query& query) {
    py::list arrays;
    std::vector<std::int64_t> take;
    if (py::len(frame) == 0) {
        // An empty answer may come without its two levels.
        arrays.append(py::list());
        arrays.append(py::list());
    } else {
        py::object index = frame.attr("index");
        py::list level(nb::level_labels(index, 0).attr("tolist")());
        const std::vector<std::int64_t> code = nb::level_codes(index, 0);
        py::dict slot;
        for (std::size_t i = 0; i < query.ids.size(); ++i) slot[query.ids[i]] = i;

        // Bonds by first delivered row; code -1 (no id) is a bond of its own.
        std::vector<std::int64_t> bond_of_code(level.size() + 1, -1);
        std::vector<std::vector<std::int64_t>> rows_of;
        std::vector<std::int64_t> code_of_bond;
        for (std::size_t r = 0; r < code.size(); ++r) {
            const auto c = static_cast<std::size_t>(code[r] + 1);
            if (bond_of_code[c] < 0) {
                bond_of_code[c] = static_cast<std::int64_t>(rows_of.size());
                rows_of.emplace_back();
                code_of_bond.push_back(code[r]);
            }
            rows_of[static_cast<std::size_t>(bond_of_code[c])].push_back(static_cast<std::int64_t>(r));
        }
        py::list labels;
        std::vector<std::int64_t> label_of_row;
        for (std::size_t b = 0; b < rows_of.size(); ++b) {
            py::object id = code_of_bond[b] < 0
                                ? py::object(py::float_(NAN))
                                : py::object(level[static_cast<std::size_t>(code_of_bond[b])]);
            py::list names;
            if (code_of_bond[b] >= 0 && slot.contains(id))
                names = query.requesters[py::cast<std::size_t>(slot[id])];
            else
                names.append(id);
            for (py::handle name : names) {
                const auto label = static_cast<std::int64_t>(labels.size());
                labels.append(name);
                take.insert(take.end(), rows_of[b].begin(), rows_of[b].end());
                label_of_row.insert(label_of_row.end(), rows_of[b].size(), label);
            }
        }
        arrays.append(
            nb::pd().attr("Index")(labels, "dtype"_a = "object").attr("take")(nb::int64_array(label_of_row)));
        arrays.append(index.attr("get_level_values")(1).attr("take")(nb::int64_array(take)));
    }
    frame = frame.attr("take")(nb::int64_array(take));
    py::list names;
    names.append("order_book_id");
    names.append("date");
    frame.attr("index") = nb::pd().attr("MultiIndex").attr("from_arrays")(arrays, "names"_a = names);
    return frame;
}

py::object get_chinabond_valuation(py::object bond_list, py::object fields, py::object start_date,
                                   py::object end_date) {
    nb::require_ids(bond_list, "bond_list");
    // Checked only: the client is asked with the bounds as given.
    nb::requested_date(start_date, "start_date");
    nb::requested_date(end_date, "end_date");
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
        nb::client_fn("bond.get_valuation")(query.ids, start_date, end_date, "source"_a = "chinabond",
                                            "fields"_a = fields, "valuation_type"_a = "short");
    if (frame.is_none()) {
        py::list bounds;
        bounds.append(start_date);
        bounds.append(end_date);
        nb::raise("MissingData", kValuationLabel, query.ids, bounds);
    }
    // Copied only when a row repeats: the filter rebuilds the whole frame.
    py::object repeated = frame.attr("index").attr("duplicated")("keep"_a = "first");
    if (nb::truthy(repeated.attr("any")())) frame = frame[repeated.attr("__invert__")()];
    frame = frame.attr("reindex")("columns"_a = fields);
    py::dict rename;
    rename[maturity] = repayment;
    frame = frame.attr("rename")("columns"_a = rename);

    return under_requested_ids(frame, query);
}

py::object get_treasury_bond_yield(py::object dates) {
    dates = nb::requested_ascending_dates(dates, "dates");
    py::object curve = nb::client_fn("bond.get_yield_curves")(
        "names"_a = kTreasuryCurve, "type"_a = "yield_curve", "start_date"_a = dates[py::int_(0)],
        "end_date"_a = dates[py::int_(-1)]);
    if (curve.is_none()) {
        py::dict kwargs;
        kwargs["dates"] = dates;
        nb::raise_package_error("MissingData", py::make_tuple(kTreasuryCurve), kwargs);
    }
    py::object frame = curve.attr("droplevel")(0).attr("pivot")("columns"_a = "tenor", "values"_a = "rate");
    frame = nb::module_attr(kModule, "maybe_reindex")(frame, dates);
    // After the reindex: a date between two requested ones never feeds the fill.
    frame.attr("ffill")("inplace"_a = true);
    return frame;
}

}  // namespace

PYBIND11_MODULE(fixedinfo, m) {
    py::options options;
    options.disable_function_signatures();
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
