/*
 * Turns names into live Python objects for the bridge: pandas and numpy by way of a sys.modules
 * shortcut, the rest by an ordinary import, with attributes read off the result. A failed import
 * or attribute lookup leaves as py::error_already_set, and callers must hold the GIL.
 */
#include "bridge/modules.hpp"

#include <string>

namespace norvane::bridge {

namespace {

// A module already imported is taken from sys.modules, without the import
// machinery's call of __import__ (the checks ask for pandas at every step).
py::module_ imported(const char* name) {
    const py::str key(name);
    // The call gives a new reference, hence the steal; null with no error set only means not
    // imported yet.
    if (PyObject* found = PyImport_GetModule(key.ptr())) return py::reinterpret_steal<py::module_>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::module_::import(name);
}

}  // namespace

py::module_ pd() {
    return imported("pandas");
}
py::module_ np() {
    return imported("numpy");
}
py::module_ client() {
    return py::module_::import("lumeport");
}
py::object builtin(const char* name) {
    return py::module_::import("builtins").attr(name);
}

py::object now() {
    return py::module_::import("time").attr("time")();
}

py::object client_fn(const char* dotted) {
    py::object obj = client();
    std::string path(dotted);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        // For "bond.get_trading_dates" the first pass takes "bond" (dot 4, start becomes 5), the
        // second the remainder, as npos runs to the end.
        obj = obj.attr(py::str(path.substr(start, dot == std::string::npos ? dot : dot - start)));
        if (dot == std::string::npos) return obj;
        start = dot + 1;
    }
}

py::module_ module(const char* dotted) {
    return py::module_::import(dotted);
}

py::object module_attr(const char* dotted, const char* name) {
    return py::module_::import(dotted).attr(name);
}

py::object asset_type(const char* dotted, const char* member) {
    return module_attr(dotted, "AssetType").attr(member);
}

void load_bridge_numpy_api() {
    py::detail::npy_api::get();
}

py::object method(const py::cpp_function& f) {
    // A built-in function has no __get__ and would not bind to an instance; this wrapper adds it.
    PyObject* m = PyInstanceMethod_New(f.ptr());
    if (m == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(m);
}

}  // namespace norvane::bridge
