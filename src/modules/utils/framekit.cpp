// Frame utilities: shifting a date run by one trading day, date-index
// conversion, extending a multi-level index, and a reindex that is skipped
// when the labels already agree.
#include "bridge/bridge.hpp"
#include "framekit_doc.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = framekit_doc;
using namespace pybind11::literals;

namespace {

py::object shift1_by_trading_date(py::object dates, py::object exchange, py::object right) {
    const bool on_exchange = nb::flag(exchange, "exchange");
    const bool forward = nb::flag(right, "right");
    // Moved by position, in the order given; the index itself (its freq, its
    // name) goes on as converted.
    dates = nb::read_days(dates, "dates", nb::Days::request);
    // Only the edge date reaches the calendar: one query whatever the length.
    py::object edge = dates[py::int_(forward ? -1 : 0)];
    const char* operation = on_exchange
                                ? (forward ? "get_next_trading_date" : "get_previous_trading_date")
                                : (forward ? "bond.get_next_trading_date" : "bond.get_previous_trading_date");
    py::object neighbour = nb::ask(operation, edge);
    py::object new_date = nb::timestamp(neighbour);

    const auto n = py::len(dates);
    if (n == 1) {
        return nb::pd().attr("DatetimeIndex")(py::make_tuple(new_date), "name"_a = "date",
                                              "freq"_a = dates.attr("freq"), "copy"_a = false);
    }
    if (forward) {
        py::object rest = dates[py::slice(1, static_cast<py::ssize_t>(n), 1)];
        return rest.attr("insert")(n - 1, new_date);
    }
    py::object rest = dates[py::slice(0, static_cast<py::ssize_t>(n) - 1, 1)];
    return rest.attr("insert")(0, new_date);
}

py::object convert_to_datetime_index(py::object dates) {
    py::module_ datetime = py::module_::import("datetime");
    py::object to_datetime = nb::pd().attr("to_datetime");
    // date covers datetime and pandas' Timestamp, both of which derive from it.
    if (py::isinstance<py::str>(dates) || py::isinstance(dates, datetime.attr("date"))) {
        nb::read_day(dates, "dates");
        py::list one;
        one.append(dates);
        return to_datetime(one);
    }
    // Each a day, whatever the order or repeats: the conversion hands the dates back as given.
    nb::read_days(dates, "dates", nb::Days::each);
    if (py::isinstance(dates, nb::pd().attr("DatetimeIndex"))) return dates.attr("copy")();
    return to_datetime(dates);
}

py::object append_level_in_multi_index(py::object index, py::object level_name, py::object level_value) {
    nb::require_text(level_name, "level_name");
    nb::require_codes_in_levels(index, "index");
    py::tuple extra = py::make_tuple(level_value);
    py::list tuples;
    for (py::handle label : index) {
        PyObject* joined = PyNumber_Add(label.ptr(), extra.ptr());
        if (joined == nullptr) throw py::error_already_set();
        tuples.append(py::reinterpret_steal<py::object>(joined));
    }
    py::object result = nb::pd().attr("MultiIndex").attr("from_tuples")(tuples);
    py::list names(index.attr("names"));
    names.append(level_name);
    result.attr("names") = names;
    return result;
}

py::object maybe_reindex(py::object old, py::object index, py::object axis) {
    // A one-shot iterator would be spent by the comparison before the reindex.
    if (PyIter_Check(index.ptr())) index = py::list(index);
    const bool rows = nb::equals(axis, py::int_(0));
    py::object labels = rows ? old.attr("index") : old.attr("columns");
    // pandas reads a MultiIndex's labels through its codes without a bounds check.
    nb::require_codes_in_levels(labels, "old");
    nb::require_codes_in_levels(index, "index");
    py::set have(labels);
    py::set want(index);
    if (py::len(have.attr("symmetric_difference")(want)) == 0) return old;
    if (rows) return old.attr("reindex")(index, "copy"_a = false);
    return old.attr("reindex")("columns"_a = index, "copy"_a = false);
}

// The package's one reader of a caller's dates, for its modules written in
// Python: `rule` names what the dates must be besides days.
py::object _read_days(py::object dates, const char* name, const std::string& rule) {
    static const std::pair<const char*, nb::Days> kRules[] = {{"each", nb::Days::each},
                                                              {"once", nb::Days::once},
                                                              {"request", nb::Days::request},
                                                              {"period", nb::Days::period}};
    for (const auto& [text, days] : kRules)
        if (rule == text) return nb::read_days(dates, name, days);
    nb::raise_builtin(PyExc_ValueError, "no rule for dates named " + rule);
}

}  // namespace

PYBIND11_MODULE(framekit, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    py::module_ typing = py::module_::import("typing");
    py::module_ datetime = py::module_::import("datetime");
    m.attr("Iterable") = typing.attr("Iterable");
    m.attr("Union") = typing.attr("Union");
    m.attr("datetime") = datetime.attr("datetime");
    m.attr("date") = datetime.attr("date");
    m.attr("pd") = nb::pd();
    m.attr("DatetimeIndex") = nb::pd().attr("DatetimeIndex");
    m.attr("lumeport") = nb::client();

    nb::def(m, "shift1_by_trading_date", &shift1_by_trading_date, doc::shift1_by_trading_date,
            py::arg("dates"), py::arg("exchange") = true, py::arg("right") = true);
    nb::def(m, "convert_to_datetime_index", &convert_to_datetime_index, doc::convert_to_datetime_index,
            py::arg("dates"), py::pos_only());
    nb::def(m, "append_level_in_multi_index", &append_level_in_multi_index, doc::append_level_in_multi_index,
            py::arg("index"), py::arg("level_name"), py::arg("level_value"));
    nb::def(m, "_read_days", &_read_days, "", py::arg("dates"), py::arg("name"), py::arg("rule"));
    nb::def(m, "maybe_reindex", &maybe_reindex, doc::maybe_reindex, py::arg("old"), py::arg("index"),
            py::arg("axis") = 0);
}
