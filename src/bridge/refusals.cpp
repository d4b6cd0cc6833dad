#include "bridge/refusals.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/check_clock.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/inplace.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/warnings.hpp"
#include "core/holdings/plausibility.hpp"
#include "core/labels.hpp"

namespace norvane::bridge {

namespace {

// "'220010.IB' on 2024-09-02": the id and the date of one row.
std::string row_text(const py::object& index, py::ssize_t date_level, py::ssize_t id_level, std::size_t row) {
    const py::object label = index[py::int_(row)];
    return std::string(py::repr(label[py::int_(id_level)])) + " on " +
           label_text(label[py::int_(date_level)]);
}

}  // namespace

void refuse_unusable_weights(py::handle weights, const char* name) {
    const CheckClock clock;
    if (!py::isinstance(weights, pd().attr("Series"))) return;
    const py::object index = weights.attr("index");
    if (!py::isinstance(index, pd().attr("MultiIndex"))) return;
    const std::optional<py::ssize_t> date_level = find_level(index, "date");
    std::optional<py::ssize_t> id_level = find_level(index, "order_book_id");
    // Two levels: the one beside the dates holds the ids, whatever its name.
    if (!id_level && date_level && py::len(index.attr("names")) == 2) id_level = 1 - *date_level;
    if (!date_level || !id_level || !holds_numbers(weights)) return;

    const DoubleArray values = series_numbers(weights, name);
    if (const std::optional<std::size_t> row = core::holdings::first_missing(view(values)))
        raise_builtin(PyExc_ValueError, argument_text(name) + " holds a missing weight (NaN) for " +
                                            row_text(index, *date_level, *id_level, *row) +
                                            ": give 0 for a holding without weight, or leave its row out");

    // The date, the id and, where the index has one, the asset type (an id held
    // under two asset types, a listed fund bought on the exchange and
    // subscribed, is two holdings), in the index's level order: a sorted index
    // is checked in one pass. The codes are read where they lie.
    std::vector<py::ssize_t> keys{*date_level, *id_level};
    if (const std::optional<py::ssize_t> type_level = find_level(index, "asset_type"))
        keys.push_back(*type_level);
    std::sort(keys.begin(), keys.end());
    const auto rows = static_cast<std::size_t>(values.size());
    std::vector<LevelCodes> read;
    std::vector<core::RowCodes> codes;
    std::vector<std::size_t> sizes;
    for (py::ssize_t level : keys) {
        read.push_back(level_codes_in_place(index, level, rows, name));
        codes.push_back(read.back().rows);
        sizes.push_back(py::len(level_labels(index, level)));
    }
    if (const std::optional<std::size_t> row = core::labels::first_repeated_row(codes, sizes))
        raise_builtin(PyExc_ValueError, argument_text(name) + " holds an id twice on one date (" +
                                            row_text(index, *date_level, *id_level, *row) +
                                            "): one weight per id and date is read; keep one row, or "
                                            "sum the rows first where two exports were joined");
}

void refuse_repeated_dates(py::handle frame, const char* name) {
    const CheckClock clock;
    if (!py::isinstance(frame, pd().attr("DataFrame"))) return;
    const py::object dates = frame.attr("index");
    if (truthy(dates.attr("is_unique"))) return;
    const py::object twice = dates[dates.attr("duplicated")()][py::int_(0)];
    raise_builtin(PyExc_ValueError, argument_text(name) + " holds a date twice (" + label_text(twice) +
                                        "): one row of weights per date is read");
}

void refuse_rate_in_mixed_benchmark(py::handle detail, py::handle shown) {
    const CheckClock clock;
    if (!PyDict_Check(detail.ptr())) return;
    for (py::handle id : detail) {
        if (!PyUnicode_Check(id.ptr())) continue;
        const auto text = py::cast<std::string>(id);
        const bool rate =
            text.rfind("YIELD", 0) == 0 || (text.find('.') == std::string::npos &&
                                            !client_fn("bond.get_interbank_offered_rate")(id).is_none());
        if (!rate) continue;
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

void refuse_text_dates(py::handle series, const char* name) {
    const CheckClock clock;
    if (!py::isinstance(series, pd().attr("Series"))) return;
    const py::object index = series.attr("index");
    if (py::isinstance(index, pd().attr("MultiIndex")) || py::len(index) == 0) return;
    const auto kind = py::cast<std::string>(pd().attr("api").attr("types").attr("infer_dtype")(index));
    if (kind != "string") return;
    raise_builtin(PyExc_TypeError, argument_text(name) + " is indexed by text (" +
                                       std::string(py::repr(index[py::int_(0)])) +
                                       ", ...): its index must hold the dates themselves "
                                       "(pandas.to_datetime of the texts)");
}

}  // namespace norvane::bridge
