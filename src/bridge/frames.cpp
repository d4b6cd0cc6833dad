#include "bridge/frames.hpp"

#include <algorithm>
#include <utility>

#include "bridge/modules.hpp"

namespace norvane::bridge {

bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool equals(py::handle value, py::handle other) {
    const int r = PyObject_RichCompareBool(value.ptr(), other.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

DoubleArray as_doubles(py::handle values) {
    py::object arr = np().attr("asarray")(values, "dtype"_a = "float64");
    return DoubleArray::ensure(arr);
}

std::vector<std::int64_t> int64s(py::handle values) {
    auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
        np().attr("asarray")(values, "dtype"_a = "int64"));
    if (!a) throw py::error_already_set();
    return {a.data(), a.data() + a.size()};
}

py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(values.size()), values.data());
}

bool is_numeric64_series(py::handle value) {
    if (!py::isinstance(value, pd().attr("Series"))) return false;
    py::object dtype = value.attr("dtype");
    if (!py::isinstance(dtype, np().attr("dtype"))) return false;
    const auto kind = py::cast<std::string>(dtype.attr("kind"));
    return (kind == "f" || kind == "i") && py::cast<int>(dtype.attr("itemsize")) == 8;
}

py::object series(std::span<const double> values, py::handle index, py::handle name) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return pd().attr("Series")(out, "index"_a = index, "name"_a = name, "copy"_a = false);
}

py::object frame(std::span<const double> cells, py::handle index, py::handle columns) {
    const auto rows = static_cast<py::ssize_t>(py::len(index));
    const auto cols = static_cast<py::ssize_t>(py::len(columns));
    if (static_cast<std::size_t>(rows * cols) != cells.size())
        throw py::value_error("frame: cells do not match the axes");
    py::array_t<double> out({rows, cols});
    std::copy(cells.begin(), cells.end(), out.mutable_data());
    return pd().attr("DataFrame")(out, "index"_a = index, "columns"_a = columns, "copy"_a = false);
}

py::object with_axis_names(py::object frame, py::handle index_name, py::handle columns_name) {
    frame.attr("index") = frame.attr("index").attr("rename")(index_name);
    frame.attr("columns") = frame.attr("columns").attr("rename")(columns_name);
    return frame;
}

py::object dates_by_ids(std::span<const double> cells, py::handle dates, py::handle ids) {
    return with_dates_by_ids_names(frame(cells, dates, ids));
}

py::object with_dates_by_ids_names(py::object frame) {
    return with_axis_names(std::move(frame), py::str("date"), py::str("order_book_id"));
}

std::int32_t Labels::code(py::handle label) {
    const std::int32_t known = find(label);
    if (known >= 0) return known;
    const auto c = static_cast<std::int32_t>(labels_.size());
    codes_[label] = c;
    labels_.push_back(py::reinterpret_borrow<py::object>(label));
    return c;
}

std::int32_t Labels::find(py::handle label) const {
    PyObject* known = PyDict_GetItemWithError(codes_.ptr(), label.ptr());
    if (known == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return -1;
    }
    return py::reinterpret_borrow<py::object>(known).cast<std::int32_t>();
}

py::object Labels::index() const {
    py::list labels;
    for (const auto& l : labels_) labels.append(l);
    return pd().attr("Index")(labels, "dtype"_a = "object");
}

}  // namespace norvane::bridge
