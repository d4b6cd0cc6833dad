/*
 * Finds levels of a pandas MultiIndex by name and turns their rows into integer codes that loops
 * in C++ can use. A name lookup yields a position, which the readers of labels and codes then
 * take. Codes are read through level_codes_in_place, whose sweep calls back into
 * require_codes_in_level once it meets one out of range, so the costly search for the row and the
 * error text come only on failure.
 */
#include "bridge/levels.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/check_clock.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

std::optional<py::ssize_t> find_level(const py::object& index, const char* name) {
    if (!py::isinstance(index, pd().attr("MultiIndex"))) return std::nullopt;
    py::list names(index.attr("names"));
    // Of two levels with the same name the lower position is returned.
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(names.size()); ++i)
        if (equals(names[static_cast<std::size_t>(i)], py::str(name))) return i;
    return std::nullopt;
}

std::optional<HoldingLevels> holding_levels(const py::object& index) {
    const std::optional<py::ssize_t> date_level = find_level(index, "date");
    std::optional<py::ssize_t> id_level = find_level(index, "order_book_id");
    // Positions are 0 and 1 here, so 1 - date is the other level: date at 1 gives id 0. With three
    // or more levels nothing is guessed.
    if (!id_level && date_level && py::len(index.attr("names")) == 2) id_level = 1 - *date_level;
    if (!date_level || !id_level) return std::nullopt;
    return HoldingLevels{*date_level, *id_level};
}

py::ssize_t level_position(const py::object& index, const char* name, const char* wanted) {
    if (const std::optional<py::ssize_t> found = find_level(index, name)) return *found;
    const bool multi = py::isinstance(index, pd().attr("MultiIndex"));
    std::string message = std::string("the index has no level named '") + name + "'";
    message += multi ? " (its levels: " + std::string(py::repr(builtin("list")(index.attr("names")))) + ")"
                     : " (it is no MultiIndex)";
    if (wanted != nullptr) message += std::string("; wanted a MultiIndex with the levels ") + wanted;
    raise_builtin(PyExc_KeyError, message);
}

py::object list_item(py::handle items, py::ssize_t i) {
    PyObject* list = items.ptr();
    // PyList_GET_ITEM checks no bounds, so a negative or too large position goes to Python's own
    // indexing below. The item it gives is a borrowed reference, hence reinterpret_borrow to own
    // one.
    if (PyList_Check(list) && i >= 0 && i < PyList_GET_SIZE(list))
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, i));
    return items[py::int_(i)];
}

py::object level_labels(const py::object& index, py::ssize_t level) {
    return list_item(index.attr("levels"), level);
}

std::vector<std::int64_t> level_codes(const py::object& index, py::ssize_t level, const char* name) {
    // Widened straight from where pandas keeps them, checked first, with no
    // zeroing of the copy.
    const LevelCodes in_place =
        level_codes_in_place(index, level, static_cast<std::size_t>(py::len(index)), name);
    // The view points into the buffer of in_place.array, so in_place must outlive it.
    const core::RowCodes& rows = in_place.rows;
    return rows.with_type([&](auto type) {
        if (const auto* first = rows.packed_as<decltype(type)>())
            return std::vector<std::int64_t>(first, first + rows.size);
        // Codes that cannot be read as one packed run are placed row by row, into a vector that is
        // zeroed first.
        std::vector<std::int64_t> out(rows.size);
        rows.each([&](std::size_t row, std::int64_t code) { out[row] = code; });
        return out;
    });
}

void require_codes_in_level(const py::object& index, py::ssize_t level, const core::RowCodes& codes,
                            const char* name) {
    const CheckClock clock;
    const auto labels = static_cast<std::int64_t>(py::len(level_labels(index, level)));
    const std::optional<std::size_t> row = codes.first_outside(labels);
    // With 3 labels the codes -1 to 2 pass, while 3 or -2 is reported.
    if (!row) return;
    const std::string level_text = name ? argument_text(name) + ": level " : std::string("Level ");
    py::object level_name = index.attr("names")[py::int_(level)];
    raise_builtin(
        PyExc_ValueError,
        level_text + std::to_string(level) +
            (level_name.is_none() ? "" : " ('" + std::string(py::str(level_name)) + "')") +
            " of a MultiIndex holds the code " + std::to_string(codes[*row]) + " on row " +
            std::to_string(*row) + ", outside its " + std::to_string(labels) +
            " labels; the index was built without pandas' integrity check (verify_integrity=False)");
}

void require_codes_in_levels(const py::object& index, const char* name) {
    if (py::isinstance(index, pd().attr("MultiIndex"))) sweep_levels(index, name);
}

Factorized factorize(py::handle values, bool sort) {
    // The values b, a, b get the codes 0, 1, 0 unsorted and 1, 0, 1 sorted.
    py::tuple f = pd().attr("factorize")(values, "sort"_a = sort);
    return {int64s(f[0]), f[1]};
}

}  // namespace norvane::bridge
