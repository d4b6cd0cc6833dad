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
// Exactly the host's str, None refused too: a TypeError naming `name`, or for
// None the class `none_error` where a contract gives None one of its own.
NORVANE_BRIDGE_API void require_given_text(py::handle value, const char* name,
                                           PyObject* none_error = PyExc_TypeError);
// How a refusal names what it refuses: "Argument 'name'", and " of function"
// when the function is given.
NORVANE_BRIDGE_API std::string argument_text(const char* name, const char* function = nullptr);
// A collection of ids, not a bare text read one character at a time.
NORVANE_BRIDGE_API void refuse_text(py::handle value, const char* name, const char* function = nullptr);
// A collection of ids for the client: not a bare text, and every id a text (a
// str or a subclass such as numpy's, as an array of ids hands them out),
// checked before anything is asked. A one-shot iterator is not
// walked (that would spend it); the client sees it as given.
NORVANE_BRIDGE_API void require_ids(py::handle values, const char* name, const char* function = nullptr);
// The same where the ids are required: None is refused too.
NORVANE_BRIDGE_API void require_given_ids(py::handle values, const char* name, const char* function);
NORVANE_BRIDGE_API std::string type_name(py::handle value);
// A complex number, Python's or numpy's: none has a real value of its own.
NORVANE_BRIDGE_API bool is_complex(py::handle value);
// A float, Python's or numpy's, that is NaN (pd.NA is no float).
NORVANE_BRIDGE_API bool is_float_nan(py::handle value);
// A real number as float() reads one (an int, a float, a numpy scalar, a bool),
// as a double; anything else, a text such as "2" or a complex number among
// them, is a TypeError "<what> must be a number, got <type>".
NORVANE_BRIDGE_API double require_number(py::handle value, const std::string& what);
// A flag: True or False, Python's or numpy's. Anything else (the text "False",
// 0 or 1, None) is a TypeError naming `name`, never read for its truth value.
NORVANE_BRIDGE_API bool flag(py::handle value, const char* name);
// A mapping (a dict or another collections.abc.Mapping); anything else is a
// TypeError naming `name` and what it maps (`holding`, such as "derivative id to underlying id").
NORVANE_BRIDGE_API void require_mapping(py::handle value, const char* name, const char* holding);
// An object that offers the member `member` (a method of a MongoDB collection,
// say, or a Fundview's property, with `kind` saying which); anything else is a
// TypeError naming `name`.
NORVANE_BRIDGE_API void require_member(py::handle value, const char* name, const char* member,
                                       const char* kind);

}  // namespace norvane::bridge
