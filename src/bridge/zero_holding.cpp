/*
 * Builds a pair of all-zero Series, weights first and returns second, that share one two-level
 * index with a row per date.
 */
#include "bridge/zero_holding.hpp"

#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {
// Any stock that the client has loadings for: its weight of 0 adds nothing.
constexpr const char* kPlaceholderStock = "000001.XSHE";
}  // namespace

py::tuple zero_stock_holding(py::handle dates) {
    using namespace pybind11::literals;
    py::list ids;
    // One id per date, because from_arrays pairs dates and ids by position; with no dates, both
    // Series come out empty.
    for (std::size_t i = 0, n = py::len(dates); i < n; ++i) ids.append(kPlaceholderStock);
    py::object index = pd().attr("MultiIndex")
                           .attr("from_arrays")(py::make_tuple(pd().attr("Index")(dates), ids),
                                                "names"_a = py::make_tuple("date", "order_book_id"));
    return py::make_tuple(pd().attr("Series")(0.0, "index"_a = index, "dtype"_a = "float64"),
                          pd().attr("Series")(0.0, "index"_a = index, "dtype"_a = "float64"));
}

}  // namespace norvane::bridge
