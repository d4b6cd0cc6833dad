#include "bridge/refusals.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bridge/check_clock.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "core/holdings/plausibility.hpp"
#include "core/labels.hpp"

namespace norvane::bridge {

namespace {

// The first row of `index` (`rows` long) whose date, id and, where the index
// has one, asset type an earlier row holds too (an id held under two asset
// types, a listed fund bought on the exchange and subscribed, is two
// holdings). Read in the index's level order, where the codes lie: a sorted
// index is checked in one pass.
std::optional<std::size_t> repeated_row(const py::object& index, const HoldingLevels& levels,
                                        std::size_t rows, const char* name) {
    std::vector<py::ssize_t> keys{levels.date, levels.id};
    if (const std::optional<py::ssize_t> type_level = find_level(index, "asset_type"))
        keys.push_back(*type_level);
    std::sort(keys.begin(), keys.end());
    std::vector<LevelCodes> read;
    std::vector<core::RowCodes> codes;
    std::vector<std::size_t> sizes;
    for (py::ssize_t level : keys) {
        read.push_back(level_codes_in_place(index, level, rows, name));
        codes.push_back(read.back().rows);
        sizes.push_back(py::len(level_labels(index, level)));
    }
    return core::labels::first_repeated_row(codes, sizes);
}

}  // namespace

py::object refuse_unusable_weights(py::handle weights, const char* name) {
    const CheckClock clock;
    py::object readable = py::reinterpret_borrow<py::object>(weights);
    if (!py::isinstance(weights, pd().attr("Series"))) return readable;
    // Complex numbers and texts are no weights (past this line the weights hold
    // numbers, nullable and Decimal ones read as float64); a missing or
    // infinite one is told below, with its id.
    const bool plain = plain_number_dtype(weights.attr("dtype"));
    if (!plain) readable = require_numbers(weights, name, NaN::missing);
    const py::object index = weights.attr("index");
    if (!py::isinstance(index, pd().attr("MultiIndex"))) return readable;
    const std::optional<HoldingLevels> levels = holding_levels(index);
    if (!levels) return readable;

    const DoubleArray values = numbers_of(weights, name, plain);
    const core::holdings::NonFinite odd = core::holdings::first_non_finite(view(values));
    if (const std::optional<std::size_t> row = odd.first()) {
        const double x = values.data()[*row];
        if (std::isnan(x))
            raise_builtin(PyExc_ValueError,
                          argument_text(name) + " holds a missing weight (NaN) for " + row_text(index, *row) +
                              ": give 0 for a holding without weight, or leave its row out");
        raise_builtin(PyExc_ValueError, argument_text(name) + " holds an infinite weight (" +
                                            (x < 0 ? "-inf" : "inf") + ") for " + row_text(index, *row) +
                                            ": a weight is a finite share of the fund's net assets");
    }

    if (const std::optional<std::size_t> row =
            repeated_row(index, *levels, static_cast<std::size_t>(values.size()), name))
        raise_builtin(PyExc_ValueError, argument_text(name) + " holds an id twice on one date (" +
                                            row_text(index, *row) +
                                            "): one weight per id and date is read; keep one row, or "
                                            "sum the rows first where two exports were joined");
    return readable;
}

void refuse_repeated_rows(py::handle values, const char* name) {
    const CheckClock clock;
    if (!py::isinstance(values, pd().attr("Series"))) return;
    const py::object index = values.attr("index");
    if (!py::isinstance(index, pd().attr("MultiIndex"))) return;
    const std::optional<HoldingLevels> levels = holding_levels(index);
    if (!levels) return;
    if (const std::optional<std::size_t> row =
            repeated_row(index, *levels, static_cast<std::size_t>(py::len(index)), name))
        raise_builtin(PyExc_ValueError, argument_text(name) + " holds an id twice on one date (" +
                                            row_text(index, *row) +
                                            "): one value per id and date is read; keep one row");
}

}  // namespace norvane::bridge
