#include "bridge/doors.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "bridge/call_state.hpp"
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

// Whether the frame runs the package's own Python code (a stand-in module, or
// functools' cached_property reading a member), which calls nothing of the user's.
bool package_frame(PyFrameObject* frame) {
    py::dict globals = py::reinterpret_steal<py::dict>(PyFrame_GetGlobals(frame));
    PyObject* name = PyDict_GetItemString(globals.ptr(), "__name__");
    if (name == nullptr || !PyUnicode_Check(name)) return false;
    const char* utf8 = PyUnicode_AsUTF8(name);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view text(utf8);
    return text == "norvane" || text.starts_with("norvane.") || text == "functools";
}

// Whether the code running now was called by the native code of the door
// opened in `below`: no frame but the package's own lies between.
bool called_by_package(PyFrameObject* now, const void* below) {
    if (now == below) return true;
    py::object frame = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(now));
    while (frame) {
        auto* f = reinterpret_cast<PyFrameObject*>(frame.ptr());
        if (f == below) return true;
        if (!package_frame(f)) return false;
        frame = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(f)));
    }
    return false;
}

// The module `dotted`'s attribute `name`, or None while the module is not imported.
py::object imported_attr(const char* dotted, const char* name) {
    PyObject* found = PyImport_GetModule(py::str(dotted).ptr());
    if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(found).attr(name);
}

}  // namespace

Door::Door(const char* entry, Kind kind) : entry_(entry), outer_(top), kind_(kind), call_(this) {
    PyFrameObject* now = PyEval_GetFrame();
    frame_ = now;
    const bool own = outer_ != nullptr && called_by_package(now, outer_->frame_);
    if (own) {
        call_ = outer_->call_;
        reads_ = kind == Kind::entry && !outer_->entered_;
        entered_ = kind == Kind::entry || outer_->entered_;
    } else {
        reads_ = kind == Kind::entry;
        entered_ = reads_;
        // A call of the user's own inside another is no part of it.
        if (outer_ != nullptr) set_aside();
    }
    top = this;
}

namespace {

// The modules that keep state for the call the user made (the analysis run,
// the entry its warnings name, the cache's problems to tell), each set aside
// by its own _set_aside() and given back by _restore(token).
constexpr const char* kCallStates[] = {"norvane.analysis.context", "norvane.logger",
                                       "norvane.analysis.cache"};

}  // namespace

void Door::set_aside() {
    static_assert(std::extent_v<decltype(SetAside::tokens)> == std::size(kCallStates));
    set_aside_ = std::make_unique<SetAside>();
    SetAside& aside = *set_aside_;
    aside.checks = swap_open_checks(0);
    aside.gaps = swap_innermost_gaps(nullptr);
    try {
        for (std::size_t k = 0; k < std::size(kCallStates); ++k)
            if (py::object hook = imported_attr(kCallStates[k], "_set_aside"); !hook.is_none())
                aside.tokens[k] = hook();
    } catch (...) {
        give_back();
        set_aside_.reset();
        throw;
    }
}

void Door::give_back() noexcept {
    SetAside& aside = *set_aside_;
    swap_open_checks(aside.checks);
    swap_innermost_gaps(aside.gaps);
    // Whatever error leaves the call is kept for its caller.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    for (std::size_t k = std::size(kCallStates); k-- > 0;) {
        if (!aside.tokens[k]) continue;
        try {
            imported_attr(kCallStates[k], "_restore")(aside.tokens[k]);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(entry_);
        }
        aside.tokens[k] = py::object();
    }
    PyErr_Restore(type, value, trace);
}

Door::~Door() {
    top = outer_;
    if (asked_ == nullptr && !set_aside_) return;
    py::gil_scoped_acquire gil;
    delete asked_;
    if (set_aside_) {
        give_back();
        set_aside_.reset();
    }
}

py::object ask_call(const char* dotted, const py::tuple& args, const py::dict& kwargs) {
    py::object operation = client_fn(dotted);
    // User code asks for itself: an entry without a door, called from a
    // client function say, has no part in the memo of the call below it.
    if (top == nullptr || !called_by_package(PyEval_GetFrame(), top->frame_))
        return operation(*args, **kwargs);
    Door* door = top->call_;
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
    // The operation itself is part of the key: a client function replaced mid-call is asked anew.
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
