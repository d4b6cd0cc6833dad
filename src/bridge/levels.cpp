#include "bridge/levels.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

py::ssize_t level_position(const py::object& index, const char* name, const char* wanted) {
    const bool multi = py::isinstance(index, pd().attr("MultiIndex"));
    if (multi) {
        py::list names(index.attr("names"));
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(names.size()); ++i)
            if (equals(names[static_cast<std::size_t>(i)], py::str(name))) return i;
    }
    std::string message = std::string("the index has no level named '") + name + "'";
    message += multi ? " (its levels: " + std::string(py::repr(builtin("list")(index.attr("names")))) + ")"
                     : " (it is no MultiIndex)";
    if (wanted != nullptr) message += std::string("; wanted a MultiIndex with the levels ") + wanted;
    raise_builtin(PyExc_KeyError, message);
}

py::object level_labels(const py::object& index, py::ssize_t level) {
    return index.attr("levels")[py::int_(level)];
}

std::vector<std::int64_t> level_codes(const py::object& index, py::ssize_t level) {
    return int64s(index.attr("codes")[py::int_(level)]);
}

Factorized factorize(py::handle values, bool sort) {
    py::tuple f = pd().attr("factorize")(values, "sort"_a = sort);
    return {int64s(f[0]), f[1]};
}

}  // namespace norvane::bridge
