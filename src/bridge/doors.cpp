#include "bridge/doors.hpp"

#include <optional>
#include <string_view>

#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

thread_local Door* top = nullptr;

// A hashable stand-in for a request's argument, equal for equal arguments;
// none for an argument that has none (a frame, a callable).
std::optional<py::object> frozen(py::handle value);

std::optional<py::object> frozen_items(py::handle items) {
    py::list out;
    for (py::handle item : items) {
        auto key = frozen(item);
        if (!key) return std::nullopt;
        out.append(*key);
    }
    return py::tuple(out);
}

std::optional<py::object> frozen(py::handle value) {
    if (value.is_none() || PyUnicode_CheckExact(value.ptr()) || PyBool_Check(value.ptr()) ||
        PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()) || PyBytes_CheckExact(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    if (PyList_CheckExact(value.ptr()) || PyTuple_CheckExact(value.ptr())) {
        auto items = frozen_items(value);
        if (!items) return std::nullopt;
        return py::make_tuple(py::str(Py_TYPE(value.ptr())->tp_name), *items);
    }
    py::module_ numpy = np();
    const bool array = py::isinstance(value, numpy.attr("ndarray"));
    if (array || py::isinstance(value, pd().attr("Index"))) {
        py::object values = array ? py::reinterpret_borrow<py::object>(value) : value.attr("to_numpy")();
        py::object dtype = values.attr("dtype");
        const std::string kind = py::cast<std::string>(dtype.attr("kind"));
        if (kind.size() == 1 && std::string_view("biufmM").find(kind[0]) != std::string_view::npos)
            return py::make_tuple(py::str(Py_TYPE(value.ptr())->tp_name), py::str(dtype),
                                  values.attr("shape"),
                                  numpy.attr("ascontiguousarray")(values).attr("tobytes")());
        auto items = frozen_items(values.attr("tolist")());
        if (!items) return std::nullopt;
        return py::make_tuple(py::str(Py_TYPE(value.ptr())->tp_name), *items);
    }
    // Dates, enum members and other values that hash by what they hold.
    if (py::isinstance(value, pd().attr("Timestamp")) ||
        py::isinstance(value, py::module_::import("datetime").attr("date")) ||
        py::isinstance(value, py::module_::import("enum").attr("Enum")))
        return py::reinterpret_borrow<py::object>(value);
    return std::nullopt;
}

}  // namespace

Door::Door(const char* entry, Kind kind) noexcept : entry_(entry), outer_(top), kind_(kind), reads_(true) {
    for (const Door* door = outer_; door != nullptr; door = door->outer_)
        if (door->kind_ == Kind::entry) reads_ = false;
    top = this;
}

Door::~Door() {
    top = outer_;
    if (asked_ != nullptr) {
        py::gil_scoped_acquire gil;
        delete asked_;
    }
}

py::object ask_call(const char* dotted, const py::tuple& args, const py::dict& kwargs) {
    py::object operation = client_fn(dotted);
    Door* door = top;
    if (door == nullptr) return operation(*args, **kwargs);
    while (door->outer_ != nullptr) door = door->outer_;
    auto key_args = frozen_items(args);
    py::list named;
    for (auto item : kwargs) {
        auto value = frozen(item.second);
        if (!value || !key_args) {
            key_args.reset();
            break;
        }
        named.append(py::make_tuple(item.first, *value));
    }
    if (!key_args) return operation(*args, **kwargs);
    named.attr("sort")();
    // The operation itself is part of the key: a store swapped mid-call is asked anew.
    py::tuple key = py::make_tuple(operation, *key_args, py::tuple(named));
    if (door->asked_ != nullptr) {
        if (PyObject* found = PyDict_GetItemWithError(door->asked_->ptr(), key.ptr()))
            return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    py::object answer = operation(*args, **kwargs);
    if (door->asked_ == nullptr) door->asked_ = new py::dict();
    (*door->asked_)[key] = answer;
    return answer;
}

}  // namespace norvane::bridge
