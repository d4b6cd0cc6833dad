#include "bridge/runs.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"

namespace norvane::bridge {

namespace {

// A special method as the interpreter finds it: on the type, bound to the instance.
py::object special_method(const py::object& manager, const char* name) {
    auto* type = Py_TYPE(manager.ptr());
    PyObject* found = _PyType_Lookup(type, py::str(name).ptr());
    if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        raise_builtin(PyExc_TypeError, "the analysis run (" + type_name(manager) + ") has no " + name +
                                           ": not a context manager");
    }
    descrgetfunc bind = Py_TYPE(found)->tp_descr_get;
    if (bind == nullptr) return py::reinterpret_borrow<py::object>(found);
    return owned(bind(found, manager.ptr(), reinterpret_cast<PyObject*>(type)));
}

// Makes `error` the error being handled while alive, as an except clause does.
class Handling {
  public:
    explicit Handling(py::handle error) : saved_(PyErr_GetHandledException()) {
        PyErr_SetHandledException(error.ptr());
    }
    ~Handling() {
        PyErr_SetHandledException(saved_);
        Py_XDECREF(saved_);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

  private:
    PyObject* saved_;
};

// __exit__'s answer to the body's error: true when it suppresses the error.
bool suppressed(const py::object& exit, py::error_already_set& e) {
    const auto or_none = [](py::handle o) { return o ? py::reinterpret_borrow<py::object>(o) : py::none(); };
    py::object answer;
    {
        Handling handling(e.value());
        answer = exit(or_none(e.type()), or_none(e.value()), or_none(e.trace()));
    }
    return truthy(answer);
}

}  // namespace

std::optional<py::object> run_within(const py::object& manager, const std::function<py::object()>& body) {
    py::object enter = special_method(manager, "__enter__");
    py::object exit = special_method(manager, "__exit__");
    enter();
    py::object result;
    try {
        try {
            result = body();
        } catch (py::builtin_exception& e) {
            // A C++ built-in error is the host's error once set.
            e.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        if (suppressed(exit, e)) return std::nullopt;
        throw;
    }
    exit(py::none(), py::none(), py::none());
    return result;
}

}  // namespace norvane::bridge
