#include "bridge/alignment.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"
#include "core/attribution/class_grid.hpp"

namespace norvane::bridge {

py::object sorted_label_union(const py::object& a, const py::object& b) {
    return builtin("sorted")(py::set(a) | py::set(b));
}

py::object sorted_date_union(const py::object& a, const py::object& b) {
    py::object dti = pd().attr("DatetimeIndex");
    if (py::isinstance(a, dti) && py::isinstance(b, dti) && equals(a.attr("dtype"), b.attr("dtype")) &&
        !truthy(a.attr("hasnans")) && !truthy(b.attr("hasnans"))) {
        py::object merged = a.attr("union")(b);
        // union() hands an index equal to its operand back as it is, repeats
        // and order included.
        if (truthy(merged.attr("is_unique"))) {
            if (!truthy(merged.attr("is_monotonic_increasing"))) merged = merged.attr("sort_values")();
            return merged;
        }
    }
    return pd().attr("Index")(sorted_label_union(a, b));
}

namespace {

// The values of a frame or a series as float64 numbers, copied out.
std::vector<double> float64_copy(const py::object& values_of, const char* name) {
    py::object values;
    try {
        values = values_of.attr("to_numpy")("dtype"_a = "float64");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must hold numbers");
    }
    const DoubleArray a = DoubleArray::ensure(values);
    if (!a) throw py::error_already_set();
    return {a.data(), a.data() + a.size()};
}

}  // namespace

std::vector<double> owned_cells(py::handle frame, const char* name) {
    require_frame(frame, name);
    return float64_copy(py::reinterpret_borrow<py::object>(frame), name);
}

std::vector<double> laid_weights(const py::object& frame, const py::object& dates, const py::object& labels,
                                 const char* name) {
    require_frame(frame, name);
    std::vector<double> cells =
        owned_cells(frame.attr("reindex")("index"_a = dates, "columns"_a = labels), name);
    core::attribution::carry_weights_forward(
        core::Panel<double>::row_major(cells.data(), py::len(dates), py::len(labels)));
    return cells;
}

py::object laid_returns(const py::object& frame, const py::object& dates, const py::object& labels) {
    return frame.attr("reindex")("index"_a = dates, "columns"_a = labels, "fill_value"_a = 0);
}

std::vector<double> values_on_dates(const py::object& series, const py::object& dates, const char* name) {
    require_series(series, name);
    py::object index = series.attr("index");
    py::object laid = series;
    if (!truthy(index.attr("equals")(dates))) {
        const bool same_dates = py::len(index) == py::len(dates) && truthy(index.attr("is_unique")) &&
                                truthy(index.attr("isin")(dates).attr("all")());
        if (!same_dates)
            raise_builtin(PyExc_ValueError,
                          std::string("Argument '") + name + "' is not on the dates of the category frames");
        laid = series.attr("reindex")(dates);
    }
    return float64_copy(laid, name);
}

}  // namespace norvane::bridge
