// Entering and leaving an analysis run: the run is a context manager, and an
// entry drives it as Python's `with` statement would.
#pragma once

#include <functional>
#include <optional>

#include "bridge/api.hpp"

namespace norvane::bridge {

// `with manager: result = body()`. __enter__ and __exit__ are looked up on the
// manager's type, before either is called; the value of entering is not used.
// When the body raises, __exit__ receives that error (type, value, traceback)
// while it is the error being handled, so an error __exit__ raises itself
// carries it as its context. The body's result, or nothing when __exit__
// answers true (the error is suppressed); an error it does not suppress
// leaves unchanged.
NORVANE_BRIDGE_API std::optional<py::object> run_within(const py::object& manager,
                                                        const std::function<py::object()>& body);

}  // namespace norvane::bridge
