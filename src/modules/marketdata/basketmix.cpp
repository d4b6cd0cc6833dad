// Daily constituent weights of stock indexes (stored compositions, completed by
// the client's snapshot on the first requested date, each date scaled to 1) and
// of bond indexes (the client's history as delivered), as date x id frames.
#include <vector>

#include "basketmix_doc.hpp"
#include "bridge/bridge.hpp"
#include "core/attribution/buckets.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = basketmix_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kLabel = "指数权重数据";

constexpr const char* kModule = "norvane.marketdata.basketmix";

[[noreturn]] void missing(const py::object& order_book_id, const py::object& dates) {
    nb::raise("MissingData", kLabel, order_book_id, dates);
}

py::object scaled(const py::object& weights) {
    return weights / weights.attr("sum")();
}

// Each date's total over its own constituents, added in column order (ids
// ascending): the same bits whichever other constituents the span brings.
py::object row_totals(const py::object& frame) {
    const nb::DoubleArray cells = nb::as_doubles(frame.attr("to_numpy")("dtype"_a = "float64"));
    const norvane::core::Panel<const double> weights = nb::panel(cells);
    const double one = 1.0;
    const norvane::core::Panel<const double> ones{&one, weights.rows, weights.cols, 0, 0};
    return nb::series(norvane::core::attribution::weighted_sums(weights, ones), frame.attr("index"));
}

// The same snapshot on every requested date, one row per distinct date. A
// tiled block gives what DataFrame.from_dict gives for a plain float series
// without repeated ids, at a fraction of the cost on thousands of constituents.
py::object snapshot_frame(const py::object& s, const py::object& dates) {
    py::object pd = nb::pd();
    py::object np = nb::np();
    const bool plain = nb::truthy(s.attr("index").attr("is_unique")) &&
                       nb::equals(s.attr("dtype"), np.attr("dtype")("float64")) &&
                       !nb::truthy(dates.attr("hasnans"));
    if (!plain) {
        py::dict rows;
        for (py::handle d : dates) rows[d] = s;
        return pd.attr("DataFrame").attr("from_dict")(rows, "orient"_a = "index").attr("sort_index")();
    }
    py::object days = pd.attr("DatetimeIndex")(dates.attr("unique")().attr("sort_values")(),
                                               "freq"_a = py::none(), "name"_a = py::none());
    py::object values = np.attr("tile")(s.attr("to_numpy")(), py::make_tuple(py::len(days), 1));
    py::object columns = pd.attr("Index")(s.attr("index").attr("tolist")());
    return pd.attr("DataFrame")(values, "index"_a = days, "columns"_a = columns);
}

// Stored records as three columns for the pivot. Records other than dicts
// holding both keys go through the frame of the records themselves, so pandas
// reports what is missing.
struct Records {
    py::list all;
    py::list days;  // one per run of records with the same date
    std::vector<py::ssize_t> counts;
    py::list ids;
    py::list weights;
    bool columnar = true;

    void add(py::handle record, py::handle day, py::handle o_key, py::handle weight_key) {
        if (PyList_Append(all.ptr(), record.ptr()) != 0) throw py::error_already_set();
        if (!columnar) return;
        if (!PyDict_Check(record.ptr())) {
            columnar = false;
            return;
        }
        PyObject* id = PyDict_GetItemWithError(record.ptr(), o_key.ptr());
        PyObject* weight = id ? PyDict_GetItemWithError(record.ptr(), weight_key.ptr()) : nullptr;
        if (PyErr_Occurred()) throw py::error_already_set();
        if (!id || !weight) {
            columnar = false;
            return;
        }
        if (PyList_Append(ids.ptr(), id) != 0 || PyList_Append(weights.ptr(), weight) != 0)
            throw py::error_already_set();
        if (counts.empty() || days[days.size() - 1].ptr() != day.ptr()) {
            days.append(day);
            counts.push_back(0);
        }
        ++counts.back();
    }

    py::object frame(const py::object& o_key) const {
        py::object pd = nb::pd();
        if (!columnar || all.empty()) return pd.attr("DataFrame")(all);
        py::array_t<py::ssize_t> repeats(static_cast<py::ssize_t>(counts.size()), counts.data());
        py::dict columns;
        columns["date"] = pd.attr("Index")(days).attr("repeat")(repeats);
        columns[o_key] = ids;
        columns["weight"] = weights;
        return pd.attr("DataFrame")(columns);
    }
};

py::object _get_index_weight(py::object order_book_id, py::object concerned_dates, py::object api,
                             py::object api_name, py::object data_key, py::object o_key) {
    py::object pd = nb::pd();
    py::object dates = nb::requested_dates(concerned_dates, "concerned_dates");
    // First and last as passed, not the earliest and latest.
    py::object start_date = dates[py::int_(0)];
    py::object end_date = dates[py::int_(-1)];
    py::object to_int = nb::module_attr(kModule, "convert_date_to_int");
    py::object docs = nb::client_fn("client.get_client")().attr("execute")(
        api_name, order_book_id, to_int(start_date), to_int(end_date));

    if (!nb::truthy(docs)) {
        py::object s = api(order_book_id, start_date);
        if (s.is_none()) missing(order_book_id, dates);
        return nb::with_dates_by_ids_names(snapshot_frame(scaled(s), dates));
    }

    const py::str date_key("date"), weight_key("weight");
    Records records;
    bool stored_on_start = false;
    for (py::handle doc : docs) {
        py::object day = doc[date_key];
        stored_on_start = stored_on_start || nb::equals(day, start_date);
        for (py::handle record : doc[data_key]) {
            record[date_key] = day;  // the service's own records take the date
            records.add(record, day, o_key, weight_key);
        }
    }
    // A composition stored on the first requested date needs no snapshot, whatever
    // is stored before it; a snapshot there would clash with it in the pivot.
    if (!stored_on_start) {
        py::object s = api(order_book_id, start_date);
        if (s.is_none()) missing(order_book_id, dates);
        s = scaled(s);
        for (py::handle item : s.attr("items")()) {
            py::dict record;
            record[date_key] = start_date;
            record[weight_key] = item[py::int_(1)];
            record[o_key] = item[py::int_(0)];
            records.add(record, start_date, o_key, weight_key);
        }
    }

    py::object frame =
        records.frame(o_key).attr("pivot")("index"_a = "date", "columns"_a = o_key, "values"_a = "weight");
    // A constituent missing from a stored composition weighs 0 there; the scaling
    // comes before the reindex so that dropped dates never feed the fill.
    frame.attr("fillna")(0.0, "inplace"_a = true);
    frame = frame.attr("div")(row_totals(frame), "axis"_a = 0);
    frame = frame.attr("reindex")(dates);
    frame.attr("sort_index")("inplace"_a = true);
    frame.attr("ffill")("inplace"_a = true);
    return nb::with_dates_by_ids_names(frame);
}

py::object get_stock_index_weight(py::object order_book_id, py::object concerned_dates) {
    nb::require_text(order_book_id, "order_book_id");
    nb::read_days(concerned_dates, "concerned_dates", nb::Days::period);
    return nb::module_attr(kModule, "_get_index_weight")(
        order_book_id, concerned_dates, nb::client_fn("index_weights"), "__internal__index_weights", "data",
        "order_book_id");
}

py::object get_bond_index_weight(py::object order_book_id, py::object concerned_dates) {
    nb::require_text(order_book_id, "order_book_id");
    py::object dates = nb::read_days(concerned_dates, "concerned_dates", nb::Days::period).attr("copy")();
    py::object first = dates[py::int_(0)];
    py::object last = dates[py::int_(-1)];
    py::object w = nb::ask("bond.index_weights", order_book_id, first, last);
    if (w.is_none()) missing(order_book_id, concerned_dates);
    // Renamed on a copy: the answer is the call's, asked once.
    w = w.attr("rename_axis")(nb::text_list({"date", "order_book_id"})).attr("rename")("weight");
    py::object frame = w.attr("unstack")("order_book_id");
    frame.attr("fillna")(0.0, "inplace"_a = true);
    frame = frame.attr("reindex")(dates);
    frame.attr("sort_index")("inplace"_a = true);
    frame.attr("ffill")("inplace"_a = true);
    return nb::with_dates_by_ids_names(frame);
}

}  // namespace

PYBIND11_MODULE(basketmix, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    m.attr("convert_date_to_int") = py::module_::import("norvane.utils.format").attr("convert_date_to_int");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");

    nb::def(m, "get_stock_index_weight", &get_stock_index_weight, doc::get_stock_index_weight,
            py::arg("order_book_id"), py::arg("concerned_dates"));
    nb::def(m, "get_bond_index_weight", &get_bond_index_weight, doc::get_bond_index_weight,
            py::arg("order_book_id"), py::arg("concerned_dates"));
    nb::def(m, "_get_index_weight", &_get_index_weight, "", py::arg("order_book_id"),
            py::arg("concerned_dates"), py::arg("api"), py::arg("api_name"), py::arg("data_key"),
            py::arg("o_key"));
}
