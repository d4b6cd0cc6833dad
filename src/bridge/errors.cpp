/*
 * Turns refusals into Python exceptions and checks arguments before an entry uses them. Each raise
 * helper sets the Python error and then throws pybind11's error_already_set, so control never
 * comes back from one and a check that returns has passed. The checks test the value's type or
 * members and compose a message from the argument's name and the type it got. The checks for ids
 * build on one another: the one that refuses None hands on to the general one, which first refuses
 * a single text.
 */
#include "bridge/errors.hpp"

#include <cmath>

#include "bridge/check_clock.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

void raise_package_error(const char* cls, const py::tuple& args, const py::dict& kwargs) {
    py::object type = py::module_::import("norvane.exceptions").attr(cls);
    raise_object(type(*args, **kwargs));
}

void raise_builtin(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// With the tuple (1, 2) as argument, the exception's args are ((1, 2),): one entry, the tuple
// itself.
void raise_builtin_arg(PyObject* type, py::handle argument) {
    // Built here: a tuple handed to PyErr_SetObject would become the arguments.
    raise_object(py::reinterpret_borrow<py::object>(type)(argument));
}

// Takes over a new reference from a C API call; a borrowed one would be released once too often.
// Null means that the call failed with its Python error set, which is thrown on.
py::object owned(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// The instance itself becomes the pending error, so attributes its constructor set reach the
// Python caller.
void raise_object(const py::object& exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// Builtins go without their module: 3 gives "int", a numpy double "numpy.float64".
std::string type_name(py::handle value) {
    PyTypeObject* t = Py_TYPE(value.ptr());
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(t));
    const std::string qual = py::str(type.attr("__qualname__"));
    const std::string mod = py::str(type.attr("__module__"));
    return mod == "builtins" ? qual : mod + "." + qual;
}

bool is_complex(py::handle value) {
    return PyComplex_Check(value.ptr()) || py::isinstance(value, np().attr("complexfloating"));
}

// The type test comes first, so a text or an int answers false and never reaches the cast.
bool is_float_nan(py::handle value) {
    return (PyFloat_Check(value.ptr()) || py::isinstance(value, np().attr("floating"))) &&
           std::isnan(py::cast<double>(value));
}

// A bool passes as 1.0 or 0.0, and NaN and infinities pass too: a caller that needs a finite
// number must test for it.
double require_number(py::handle value, const std::string& what) {
    // float() would also read a text, which is no number here, and numpy's
    // complex numbers as their real part.
    PyObject* number =
        PyNumber_Check(value.ptr()) && !is_complex(value) ? PyNumber_Float(value.ptr()) : nullptr;
    if (number == nullptr) {
        // A failed conversion, as of an array of several elements, has left its own error, which
        // gives way to the one naming the argument.
        PyErr_Clear();
        raise_builtin(PyExc_TypeError, what + " must be a number, got " + type_name(value));
    }
    const double x = PyFloat_AS_DOUBLE(number);
    Py_DECREF(number);
    return x;
}

bool flag(py::handle value, const char* name) {
    const CheckClock clock;
    // Identity is enough, since Python has just one True; 0, 1 and None are refused below.
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (py::isinstance(value, np().attr("bool_"))) return truthy(value);
    raise_builtin(PyExc_TypeError, argument_text(name) + " must be True or False, got " + type_name(value) +
                                       " " + std::string(py::repr(value)));
}

void require_text(py::handle value, const char* name) {
    if (!value.is_none()) require_given_text(value, name);
}

void require_given_text(py::handle value, const char* name, PyObject* none_error) {
    const CheckClock clock;
    // Exact type: a subclass of str, numpy.str_ included, is refused here, though require_ids
    // takes it as an id.
    if (PyUnicode_CheckExact(value.ptr())) return;
    raise_builtin(value.is_none() ? none_error : PyExc_TypeError,
                  std::string("Argument '") + name + "' has incorrect type (expected str, got " +
                      type_name(value) + ")");
}

std::string argument_text(const char* name, const char* function) {
    std::string text = std::string("Argument '") + name + "'";
    if (function != nullptr) text += std::string(" of ") + function;
    return text;
}

void refuse_text(py::handle value, const char* name, const char* function) {
    const CheckClock clock;
    if (!PyUnicode_Check(value.ptr())) return;
    raise_builtin(PyExc_TypeError,
                  argument_text(name, function) + " must be a collection of ids, not a single text");
}

void require_mapping(py::handle value, const char* name, const char* holding) {
    const CheckClock clock;
    if (PyDict_Check(value.ptr()) ||
        py::isinstance(value, py::module_::import("collections.abc").attr("Mapping")))
        return;
    raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must be a mapping of " + holding +
                                       " (a dict), got " + type_name(value));
}

void require_member(py::handle value, const char* name, const char* member, const char* kind) {
    const CheckClock clock;
    // Only presence is tested, not whether the member can be called.
    if (py::hasattr(value, member)) return;
    raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must be " + kind + " (one with '" +
                                       member + "'), got " + type_name(value));
}

void require_ids(py::handle values, const char* name, const char* function) {
    const CheckClock clock;
    // Must precede the loop: "AB" would pass there as the ids "A" and "B".
    refuse_text(values, name, function);
    // Walking an iterator would use it up before the caller reads it, so its ids go unchecked; a
    // value without __iter__, None included, passes as well.
    if (PyIter_Check(values.ptr()) || !py::hasattr(values, "__iter__")) return;
    for (py::handle id : values) {
        if (PyUnicode_Check(id.ptr())) continue;
        raise_builtin(PyExc_TypeError, argument_text(name, function) + " must hold ids as str (got " +
                                           type_name(id) + " " + std::string(py::repr(id)) + ")");
    }
}

void require_given_ids(py::handle values, const char* name, const char* function) {
    const CheckClock clock;
    if (values.is_none())
        raise_builtin(PyExc_TypeError,
                      argument_text(name, function) + " must be a collection of ids, got None");
    require_ids(values, name, function);
}

}  // namespace norvane::bridge
