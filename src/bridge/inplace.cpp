#include "bridge/inplace.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/levels.hpp"

namespace norvane::bridge {

namespace {

std::string argument(const char* name) {
    return argument_text(name) + " ";
}

}  // namespace

FloatBlock float_block(py::handle values, std::size_t rows, std::size_t cols, const char* name) {
    if (!py::isinstance<py::array>(values))
        raise_builtin(PyExc_TypeError,
                      argument(name) + "must be a numpy array of float64 (got " + type_name(values) + ")");
    auto array = py::reinterpret_borrow<py::array>(values);
    if (!array.dtype().equal(py::dtype::of<double>()))
        raise_builtin(PyExc_TypeError, argument(name) + "must hold float64 cells (dtype " +
                                           py::str(array.dtype()).cast<std::string>() + ")");
    if (array.ndim() != 2 || static_cast<std::size_t>(array.shape(0)) != rows ||
        static_cast<std::size_t>(array.shape(1)) != cols)
        raise_builtin(PyExc_ValueError, argument(name) + "must have " + std::to_string(rows) + " rows and " +
                                            std::to_string(cols) + " columns");
    constexpr auto cell = static_cast<py::ssize_t>(sizeof(double));
    if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(double) != 0 ||
        array.strides(0) % cell != 0 || array.strides(1) % cell != 0)
        raise_builtin(PyExc_ValueError, argument(name) + "must be an aligned array of whole float64 cells");
    core::Panel<const double> cells{static_cast<const double*>(array.data()), rows, cols,
                                    array.strides(0) / cell, array.strides(1) / cell};
    return {std::move(array), cells};
}

LevelCodes level_codes_in_place(const py::object& index, py::ssize_t level, std::size_t rows,
                                const char* name) {
    py::object codes = index.attr("codes")[py::int_(level)];
    if (!py::isinstance<py::array>(codes))
        raise_builtin(PyExc_TypeError, argument(name) + "has index codes that are no numpy array");
    auto array = py::reinterpret_borrow<py::array>(codes);
    py::dtype dtype = array.dtype();
    const int width = static_cast<int>(dtype.itemsize());
    if (dtype.kind() != 'i' || (width != 1 && width != 2 && width != 4 && width != 8) ||
        !dtype.equal(dtype.attr("newbyteorder")("=")))
        raise_builtin(PyExc_TypeError, argument(name) + "has index codes of dtype " +
                                           py::str(static_cast<py::handle>(dtype)).cast<std::string>());
    if (array.ndim() != 1 || static_cast<std::size_t>(array.shape(0)) != rows)
        raise_builtin(PyExc_ValueError, argument(name) + "has index codes of another length than its rows");
    const core::RowCodes codes_read{static_cast<const char*>(array.data()), rows, array.strides(0), width};
    require_codes_in_level(index, level, codes_read, name);
    return {std::move(array), codes_read};
}

}  // namespace norvane::bridge
