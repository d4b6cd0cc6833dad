#include "bridge/refusals.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/benchmarks.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/warnings.hpp"
#include "core/labels.hpp"

namespace norvane::bridge {

void refuse_unusable_weights(py::handle weights, const char* name) {
    if (!py::isinstance(weights, pd().attr("Series"))) return;
    // Complex numbers and texts are no weights; a missing one is told below, with its id.
    require_numbers(weights, name, NaN::missing);
    const py::object index = weights.attr("index");
    if (!py::isinstance(index, pd().attr("MultiIndex"))) return;
    const std::optional<py::ssize_t> date_level = find_level(index, "date");
    std::optional<py::ssize_t> id_level = find_level(index, "order_book_id");
    // Two levels: the one beside the dates holds the ids, whatever its name.
    if (!id_level && date_level && py::len(index.attr("names")) == 2) id_level = 1 - *date_level;
    if (!date_level || !id_level || !holds_numbers(weights)) return;

    const DoubleArray values = series_numbers(weights, name);
    for (py::ssize_t i = 0; i < values.size(); ++i)
        if (std::isnan(values.data()[i]))
            raise_builtin(PyExc_ValueError,
                          argument_text(name) + " holds a missing weight (NaN) for " +
                              row_text(index, static_cast<std::size_t>(i)) +
                              ": give 0 for a holding without weight, or leave its row out");

    const std::vector<std::int64_t> dates = level_codes(index, *date_level, name);
    std::vector<std::int64_t> ids = level_codes(index, *id_level, name);
    // An id held under two asset types (a listed fund bought on the exchange
    // and subscribed) is two holdings.
    if (const std::optional<py::ssize_t> type_level = find_level(index, "asset_type")) {
        const std::vector<std::int64_t> types = level_codes(index, *type_level, name);
        const auto n_types = static_cast<std::int64_t>(py::len(level_labels(index, *type_level))) + 1;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] >= 0) ids[i] = ids[i] * n_types + types[i] + 1;
    }
    if (const std::optional<std::size_t> row = core::labels::first_repeated_pair(dates, ids))
        raise_builtin(PyExc_ValueError, argument_text(name) + " holds an id twice on one date (" +
                                            row_text(index, *row) +
                                            "): one weight per id and date is read; keep one row, or "
                                            "sum the rows first where two exports were joined");
}

void refuse_rate_in_mixed_benchmark(py::handle detail, py::handle shown) {
    if (!PyDict_Check(detail.ptr())) return;
    for (py::handle id : detail) {
        if (!names_rate(id)) continue;
        py::object error =
            module_attr("norvane.exceptions", "InvalidInput")(py::str("基准格式有误: ") + py::str(shown));
        error.attr("add_note")(
            "A mixed benchmark ('mixed_index') takes index ids and their weights: stock "
            "indexes, bond indexes or single bonds. " +
            std::string(py::repr(id)) +
            " names a rate, a benchmark of its own ({'type': 'yield_rate', 'detail': " +
            std::string(py::repr(id)) + "}) that cannot be part of a mixed one.");
        raise_object(error);
    }
}

}  // namespace norvane::bridge
