// One way to raise: the package's exceptions by class name, built-in ones by
// type object, and the assertions of the system's own rules with a message.
#pragma once

#include <string>
#include <utility>

#include "bridge/api.hpp"

namespace norvane::bridge {

// Raises norvane.exceptions.<cls>(*args, **kwargs) as a Python exception.
[[noreturn]] NORVANE_BRIDGE_API void raise_package_error(const char* cls, const py::tuple& args,
                                                         const py::dict& kwargs = py::dict());

template <class... A>
[[noreturn]] void raise(const char* cls, A&&... args) {
    raise_package_error(cls, py::make_tuple(std::forward<A>(args)...));
}

// Raises a built-in exception: raise_builtin(PyExc_ValueError, "...").
[[noreturn]] NORVANE_BRIDGE_API void raise_builtin(PyObject* type, const std::string& message);
// Raises a built-in exception whose one argument is `argument` itself (args == (argument,)).
[[noreturn]] NORVANE_BRIDGE_API void raise_builtin_arg(PyObject* type, py::handle argument);
// A new reference the C API handed back, or its pending error raised (nullptr).
NORVANE_BRIDGE_API py::object owned(PyObject* result);
// Raises an exception object already built (its class is its type).
[[noreturn]] NORVANE_BRIDGE_API void raise_object(const py::object& exc);

// The system's assertions: raises `type` with `message` unless `condition`.
inline void require(bool condition, PyObject* type, const std::string& message) {
    if (!condition) raise_builtin(type, message);
}

// Exactly the host's str (a subclass is refused) or None.
NORVANE_BRIDGE_API void require_text(py::handle value, const char* name);
// A collection of ids, not a bare text read one character at a time.
NORVANE_BRIDGE_API void refuse_text(py::handle value, const char* name);
// A collection of ids for the client: not a bare text, and every id a text (a
// str or a subclass such as numpy's, as an array of ids hands them out),
// checked before anything is asked. A one-shot iterator is not
// walked (that would spend it); the client sees it as given.
NORVANE_BRIDGE_API void require_ids(py::handle values, const char* name);
NORVANE_BRIDGE_API std::string type_name(py::handle value);
// A real number as float() reads one (an int, a float, a numpy scalar, a bool),
// as a double; anything else, a text such as "2" among them, is a TypeError
// "<what> must be a number, got <type>".
NORVANE_BRIDGE_API double require_number(py::handle value, const std::string& what);

}  // namespace norvane::bridge
