// Post-adjusted price frames of equities (close) and futures (settlement) on
// the requested dates, prices carried forward over dates without one.
#include "bridge/bridge.hpp"
#include "quotebook_doc.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = quotebook_doc;
using namespace pybind11::literals;

namespace {

constexpr const char* kLabel = "价格数据";
constexpr const char* get_futures_price_doc = "价格";

constexpr const char* kModule = "norvane.marketdata.quotebook";

py::object _not_found_behave(py::object dates, py::object order_book_ids) {
    const nb::Door door("_not_found_behave");
    nb::raise("MissingData", kLabel, order_book_ids, dates);
}

py::object _get_price(py::object order_book_ids, py::object dates, py::object field) {
    const nb::Door door("_get_price");
    if (door.reads()) {
        nb::require_ids(order_book_ids, "order_book_ids");
        dates = nb::requested_ascending_dates(dates, "dates");
        nb::require_given_text(field, "field");
    }
    // No id asks for nothing: the requested dates without columns.
    if (py::hasattr(order_book_ids, "__len__") && py::len(order_book_ids) == 0)
        return nb::with_dates_by_ids_names(nb::pd().attr("DataFrame")(
            "index"_a = dates, "columns"_a = nb::pd().attr("Index")(py::list(), "dtype"_a = "object"),
            "dtype"_a = "float64"));
    py::object pd = nb::pd();
    py::object first = dates[py::int_(0)];
    py::object fetch_dates = dates;
    py::object trading = nb::ask("get_trading_dates", first, first);
    // A first date off the calendar takes the prices of the trading day before it.
    if (!nb::truthy(trading)) {
        py::object previous = nb::timestamp(nb::ask("get_previous_trading_date", first));
        fetch_dates = dates.attr("insert")(0, previous);
    }
    py::object frame =
        nb::client_fn("get_price")(order_book_ids, fetch_dates[py::int_(0)], fetch_dates[py::int_(-1)],
                                   "fields"_a = field, "expect_df"_a = true, "adjust_type"_a = "post");
    // An empty answer has no first row to start from: as good as none.
    if (frame.is_none() || nb::truthy(frame.attr("empty")))
        return nb::module_attr(kModule, "_not_found_behave")(dates, order_book_ids);

    py::object raw = frame[field].attr("unstack")(0);
    py::object maybe_reindex = nb::module_attr(kModule, "maybe_reindex");
    py::object price = maybe_reindex(maybe_reindex(raw, dates), order_book_ids, 1);
    // Id by id: a requested id the client has no price for stays empty.
    py::object earliest = raw.attr("iloc")[py::int_(0)].attr("reindex")(price.attr("columns"));
    price.attr("iloc")[py::int_(0)] = earliest.attr("to_numpy")();
    price.attr("ffill")("inplace"_a = true);
    return nb::with_dates_by_ids_names(price);
}

// The prices of `field`: the ids and dates read here, handed on as read.
py::object prices_of(const char* entry, py::object order_book_ids, py::object dates, const char* field) {
    const nb::Door door(entry);
    if (door.reads()) {
        nb::require_ids(order_book_ids, "order_book_ids");
        dates = nb::read_days(dates, "dates", nb::Days::period);
    }
    return nb::module_attr(kModule, "_get_price")(order_book_ids, dates, field);
}

py::object get_equity_price(py::object order_book_ids, py::object dates) {
    return prices_of("get_equity_price", std::move(order_book_ids), std::move(dates), "close");
}

py::object get_futures_price(py::object order_book_ids, py::object dates) {
    return prices_of("get_futures_price", std::move(order_book_ids), std::move(dates), "settlement");
}

}  // namespace

PYBIND11_MODULE(quotebook, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("Sequence") = py::module_::import("typing").attr("Sequence");
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    m.attr("DateConvertible") = py::module_::import("norvane.types").attr("DateConvertible");
    m.attr("maybe_reindex") = py::module_::import("norvane.utils.framekit").attr("maybe_reindex");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");

    nb::def(m, "_not_found_behave", &_not_found_behave, "", py::arg("dates"), py::arg("order_book_ids"));
    nb::def(m, "_get_price", &_get_price, "", py::arg("order_book_ids"), py::arg("dates"), py::arg("field"));
    nb::def(m, "get_equity_price", &get_equity_price, doc::get_equity_price, py::arg("order_book_ids"),
            py::arg("dates"));
    // The whole text is fixed: nothing follows it.
    nb::def(m, "get_futures_price", &get_futures_price, get_futures_price_doc, py::arg("order_book_ids"),
            py::arg("dates"));
}
