/*
 * Writes the docstring opening from which CPython reads a builtin's signature: default_literal
 * turns a default into literal text, and signed_doc joins the finished parameters and appends the
 * description.
 */
#include "bridge/signatures.hpp"

#include <cmath>

namespace norvane::bridge {

std::string signed_doc(const char* name, const std::vector<std::string>& params, const std::string& text) {
    std::string doc(name);
    doc += '(';
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) doc += ", ";
        doc += params[i];
    }
    // Name "f" with parameters "a" and "b=1" gives "f(a, b=1)" before this marker.
    doc += ")\n--\n\n";
    doc += text;
    return doc;
}

std::string default_literal(const char* param, const py::handle& value) {
    // Exact types only: a subclass's repr need not read back as a literal.
    PyObject* v = value.ptr();
    // Infinities and NaN are refused because their reprs, inf and nan, are bare names.
    const bool literal = v != nullptr && (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) ||
                                          PyUnicode_CheckExact(v) || PyBytes_CheckExact(v) ||
                                          (PyFloat_CheckExact(v) && std::isfinite(PyFloat_AS_DOUBLE(v))));
    if (!literal)
        throw py::value_error(std::string("the default of '") + param +
                              "' cannot be shown in a signature: only None, bool, int, finite float, str "
                              "and bytes can");
    return py::repr(value).cast<std::string>();
}

}  // namespace norvane::bridge
