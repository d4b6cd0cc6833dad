// Python modules and attributes, looked up on every call through sys.modules:
// tests swap the client's store and patch module attributes, so nothing may be
// held in a static.
#pragma once

#include "bridge/api.hpp"

namespace norvane::bridge {

NORVANE_BRIDGE_API py::module_ pd();
NORVANE_BRIDGE_API py::module_ np();
NORVANE_BRIDGE_API py::module_ client();
NORVANE_BRIDGE_API py::object builtin(const char* name);
// time.time() as it stands now (tests replace it to move the clock).
NORVANE_BRIDGE_API py::object now();
// A client operation by dotted path below the client, e.g. "bond.get_trading_dates".
NORVANE_BRIDGE_API py::object client_fn(const char* dotted);

// The module by its dotted name ("norvane.analysis.benchmark"), and one of its
// attributes as it stands now: a module reads its own imported names this way
// so that a caller who patches `module.name` is heard.
NORVANE_BRIDGE_API py::module_ module(const char* dotted);
NORVANE_BRIDGE_API py::object module_attr(const char* dotted, const char* name);
// A member of the AssetType constants the module imported, read there as above
// (asset_type(kModule, "BOND") is the module's AssetType.BOND).
NORVANE_BRIDGE_API py::object asset_type(const char* dotted, const char* member);

// pybind11 looks numpy's C API up at its first use in each library, in a static
// whose initialiser imports numpy: should that hand the GIL to another thread
// meeting the same static, one thread would hold its guard waiting for the GIL
// and the other the GIL waiting on the guard. Every module looks it up as it is
// imported, for itself and for the bridge.
NORVANE_BRIDGE_API void load_bridge_numpy_api();
inline void load_numpy_api() {
    py::detail::npy_api::get();
    load_bridge_numpy_api();
}

// A C++ function that binds like a Python method when set on a class built
// with type(): instances pass themselves as the first argument.
NORVANE_BRIDGE_API py::object method(const py::cpp_function& f);

}  // namespace norvane::bridge
