#include "bridge/inplace.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "bridge/check_clock.hpp"
#include "bridge/errors.hpp"
#include "bridge/levels.hpp"

namespace norvane::bridge {

namespace {

std::string argument(const char* name) {
    return name ? argument_text(name) + " " : std::string("The index ");
}

// The code arrays this thread lately found in range, each by a weak reference
// beside the number of labels it was checked against. An entry meets the same
// arrays many times (it checks its arguments, reads them and hands them on, and
// pandas gives every Series on an index the index's own arrays): each is swept
// once while it lives. Only arrays nothing can write to are remembered: pandas
// makes codes read-only, down to the array that owns them. The references are
// plain pointers, so the thread's end destroys nothing without the GIL (the
// few it holds then are left).
struct Swept {
    PyObject* array = nullptr;  // a weak reference
    std::int64_t labels = 0;
    bool missing = false;  // some code is -1
};
thread_local std::array<Swept, 32> swept;
thread_local std::size_t next_swept = 0;

bool read_only_throughout(py::array array) {
    for (int depth = 0; depth < 8; ++depth) {
        if (array.writeable()) return false;
        const py::object base = array.base();
        if (!base) return array.owndata();
        if (!py::isinstance<py::array>(base)) return false;
        array = py::reinterpret_borrow<py::array>(base);
    }
    return false;
}

// The sweep of `array` against as many labels as `labels` or fewer.
const Swept* swept_before(const py::array& array, std::int64_t labels) {
    for (const Swept& s : swept)
        if (s.array != nullptr && PyWeakref_GetObject(s.array) == array.ptr() && labels >= s.labels)
            return &s;
    return nullptr;
}

void remember_swept(const py::array& array, std::int64_t labels, bool missing) {
    PyObject* ref = PyWeakref_NewRef(array.ptr(), nullptr);
    if (ref == nullptr) {
        PyErr_Clear();
        return;
    }
    Swept& slot = swept[next_swept++ % swept.size()];
    Py_XDECREF(slot.array);
    slot = {ref, labels, missing};
}

// The codes of one level (`codes`, the level's item of index.codes) against
// its labels (`level`, of index.levels), checked and read as
// level_codes_in_place does.
LevelCodes codes_of_level(const py::object& index, const py::object& codes, const py::object& level,
                          py::ssize_t at, std::size_t rows, const char* name) {
    if (!py::isinstance<py::array>(codes))
        raise_builtin(PyExc_TypeError, argument(name) + "has index codes that are no numpy array");
    auto array = py::reinterpret_borrow<py::array>(codes);
    py::dtype dtype = array.dtype();
    const int width = static_cast<int>(dtype.itemsize());
    // '>' or '<': an order stated that is not this machine's.
    constexpr char kForeign = std::endian::native == std::endian::little ? '>' : '<';
    if (dtype.kind() != 'i' || (width != 1 && width != 2 && width != 4 && width != 8) ||
        dtype.byteorder() == kForeign)
        raise_builtin(PyExc_TypeError, argument(name) + "has index codes of dtype " +
                                           py::str(static_cast<py::handle>(dtype)).cast<std::string>());
    if (array.ndim() != 1 || static_cast<std::size_t>(array.shape(0)) != rows)
        raise_builtin(PyExc_ValueError, argument(name) + "has index codes of another length than its rows");
    const core::RowCodes codes_read{static_cast<const char*>(array.data()), rows, array.strides(0), width};
    const bool frozen = read_only_throughout(array);
    const auto labels = static_cast<std::int64_t>(py::len(level));
    if (const Swept* known = frozen ? swept_before(array, labels) : nullptr)
        return {std::move(array), codes_read, known->missing};
    // One sweep tells both whether every code is in range and whether a row lacks its label.
    const CheckClock clock;
    const core::RowCodes::Bounds bounds = codes_read.bounds();
    if (bounds.least < -1 || bounds.greatest >= labels) require_codes_in_level(index, at, codes_read, name);
    const bool missing = bounds.least < 0;
    if (frozen) remember_swept(array, labels, missing);
    return {std::move(array), codes_read, missing};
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
    return codes_of_level(index, list_item(index.attr("codes"), level), level_labels(index, level), level,
                          rows, name);
}

void sweep_levels(const py::object& index, const char* name) {
    // The index's lists of codes and of levels are asked for once, not per level.
    const py::object codes = index.attr("codes"), levels = index.attr("levels");
    const auto n = static_cast<py::ssize_t>(py::len(levels));
    const std::size_t rows = py::len(list_item(codes, 0));  // len(index), as pandas counts it
    for (py::ssize_t level = 0; level < n; ++level)
        codes_of_level(index, list_item(codes, level), list_item(levels, level), level, rows, name);
}

}  // namespace norvane::bridge
