/*
 * Wraps Python's container protocols so that a failed lookup or a wrong count surfaces as a Python
 * exception. item builds on find_item for plain dicts, turning its null object into a KeyError.
 */
#include "bridge/containers.hpp"

#include "bridge/errors.hpp"

namespace norvane::bridge {

py::list text_list(std::span<const char* const> texts) {
    py::list out;
    for (const char* text : texts) out.append(py::str(text));
    return out;
}

py::list text_list(std::initializer_list<const char*> texts) {
    return text_list(std::span<const char* const>(texts.begin(), texts.size()));
}

py::object find_item(py::handle mapping, py::handle key) {
    // Only an exact dict takes the direct lookup; a subclass may override its lookup methods, so
    // it goes through the general protocol.
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        // A null value means either an absent key or a failed hash or comparison; only the pending
        // error tells them apart.
        if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_borrow<py::object>(value);
    }
    const int has = PySequence_Contains(mapping.ptr(), key.ptr());
    if (has < 0) throw py::error_already_set();
    return has ? owned(PyObject_GetItem(mapping.ptr(), key.ptr())) : py::object();
}

py::object item(py::handle mapping, py::handle key) {
    if (!PyDict_CheckExact(mapping.ptr())) return owned(PyObject_GetItem(mapping.ptr(), key.ptr()));
    py::object value = find_item(mapping, key);
    if (!value) raise_builtin_arg(PyExc_KeyError, key);
    return value;
}

py::tuple unpacked(py::handle value, std::size_t n, const std::string& what) {
    PyObject* items = PyObject_GetIter(value.ptr());
    if (items == nullptr) {
        // Only a TypeError is reworded as not iterable; other errors from the value's own
        // iteration pass unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        raise_builtin(PyExc_TypeError,
                      what + " must hold " + std::to_string(n) + " values, not one " + type_name(value));
    }
    py::object iterator = py::reinterpret_steal<py::object>(items);
    // The iterator is read to its end before counting, so the message can give the actual count.
    auto out = py::reinterpret_steal<py::tuple>(owned(PySequence_Tuple(iterator.ptr())).release());
    if (out.size() != n)
        raise_builtin(PyExc_ValueError, what + " must hold exactly " + std::to_string(n) + " values (got " +
                                            std::to_string(out.size()) + ")");
    return out;
}

}  // namespace norvane::bridge
