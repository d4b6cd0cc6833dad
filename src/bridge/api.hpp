// Export marker and the pybind11 names every bridge header shares.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#define NORVANE_BRIDGE_API __attribute__((visibility("default")))

namespace norvane::bridge {
namespace py = pybind11;
using namespace pybind11::literals;
}  // namespace norvane::bridge
