// Exchange and interbank trading calendars: thin wrappers over the client's
// calendar operations that hand back naive midnight date-times.
#include <utility>

#include "bridge/bridge.hpp"
#include "tradedays_doc.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = tradedays_doc;

namespace {

py::object _to_datetime(py::handle dt) {
    return nb::midnight_datetime(dt);
}

py::list to_datetime_list(py::handle dates) {
    py::list out;
    for (py::handle d : py::iter(dates)) out.append(_to_datetime(d));
    return out;
}

// The bounds as read: the client is asked with the days read.
std::pair<py::object, py::object> read_bounds(py::handle start_date, py::handle end_date) {
    return {nb::read_day(start_date, "start_date"), nb::read_day(end_date, "end_date")};
}

py::object is_bank_trading_date(py::object dt) {
    py::object day = nb::read_day(dt, "dt");
    py::object pre_date = nb::ask("bond.get_previous_trading_date", day);
    py::object pre_next_date = nb::ask("bond.get_next_trading_date", pre_date);
    // Days compared, not the objects: a datetime beside the client's Timestamp never equals it.
    return py::bool_(nb::equals(day, _to_datetime(pre_next_date)));
}

py::object is_exchange_trading_date(py::object dt) {
    return nb::ask("is_trading_date", nb::read_day(dt, "dt"));
}

// The step count goes to the client as given: what a count other than a
// positive integer means is the client's to say.
py::object get_exchange_previous_trading_date(py::object dt, py::object n) {
    return _to_datetime(nb::ask("get_previous_trading_date", nb::read_day(dt, "dt"), n));
}
py::object get_exchange_next_trading_date(py::object dt, py::object n) {
    return _to_datetime(nb::ask("get_next_trading_date", nb::read_day(dt, "dt"), n));
}
py::list get_exchange_trading_dates(py::object start_date, py::object end_date) {
    const auto [start, end] = read_bounds(start_date, end_date);
    return to_datetime_list(nb::ask("get_trading_dates", start, end));
}
py::object get_bank_previous_trading_date(py::object dt, py::object n) {
    return _to_datetime(nb::ask("bond.get_previous_trading_date", nb::read_day(dt, "dt"), n));
}
py::object get_bank_next_trading_date(py::object dt, py::object n) {
    return _to_datetime(nb::ask("bond.get_next_trading_date", nb::read_day(dt, "dt"), n));
}
py::list get_bank_trading_dates(py::object start_date, py::object end_date) {
    const auto [start, end] = read_bounds(start_date, end_date);
    return to_datetime_list(nb::ask("bond.get_trading_dates", start, end));
}

}  // namespace

PYBIND11_MODULE(tradedays, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    // The client must load with this module, as the date alias does.
    nb::client();
    m.attr("DateConvertible") = py::module_::import("norvane.types").attr("DateConvertible");

    nb::def(m, "_to_datetime", &_to_datetime, "", py::arg("dt"));
    nb::def(m, "is_bank_trading_date", &is_bank_trading_date, doc::is_bank_trading_date, py::arg("dt"));
    nb::def(m, "is_exchange_trading_date", &is_exchange_trading_date, doc::is_exchange_trading_date,
            py::arg("dt"));
    nb::def(m, "get_exchange_previous_trading_date", &get_exchange_previous_trading_date,
            doc::get_exchange_previous_trading_date, py::arg("dt"), py::arg("n") = 1);
    nb::def(m, "get_exchange_next_trading_date", &get_exchange_next_trading_date,
            doc::get_exchange_next_trading_date, py::arg("dt"), py::arg("n") = 1);
    nb::def(m, "get_exchange_trading_dates", &get_exchange_trading_dates, doc::get_exchange_trading_dates,
            py::arg("start_date"), py::arg("end_date"));
    nb::def(m, "get_bank_previous_trading_date", &get_bank_previous_trading_date,
            doc::get_bank_previous_trading_date, py::arg("dt"), py::arg("n") = 1);
    nb::def(m, "get_bank_next_trading_date", &get_bank_next_trading_date, doc::get_bank_next_trading_date,
            py::arg("dt"), py::arg("n") = 1);
    nb::def(m, "get_bank_trading_dates", &get_bank_trading_dates, doc::get_bank_trading_dates,
            py::arg("start_date"), py::arg("end_date"));
}
