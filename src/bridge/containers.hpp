// Python containers made and read from C++: lists of texts, mapping lookups
// that fail as the host's do, and a fixed number of values unpacked.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>

#include "bridge/api.hpp"

namespace norvane::bridge {

// A new list of these texts, each a str.
NORVANE_BRIDGE_API py::list text_list(std::initializer_list<const char*> texts);
NORVANE_BRIDGE_API py::list text_list(std::span<const char* const> texts);

// `mapping[key] if key in mapping`: the value, or a null object when the key
// is absent. Errors of hashing the key or of the mapping's own lookup propagate.
NORVANE_BRIDGE_API py::object find_item(py::handle mapping, py::handle key);
// `mapping[key]`: the value, or KeyError(key) when the key is absent.
NORVANE_BRIDGE_API py::object item(py::handle mapping, py::handle key);

// The values of `value` as a tuple of exactly `n`; another count is a
// ValueError and a value that cannot be iterated a TypeError, both naming `what`.
NORVANE_BRIDGE_API py::tuple unpacked(py::handle value, std::size_t n, const std::string& what);

}  // namespace norvane::bridge
