// numpy and pandas plumbing: contiguous views of columns, new series and
// frames built once from C++ buffers, label codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/api.hpp"
#include "core/panel.hpp"

namespace norvane::bridge {

// Python truth value; errors of __bool__ propagate.
NORVANE_BRIDGE_API bool truthy(py::handle value);
// Python equality (value == other), errors propagate.
NORVANE_BRIDGE_API bool equals(py::handle value, py::handle other);

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
// A contiguous float64 view of anything numpy can turn into one (a Series' values).
NORVANE_BRIDGE_API DoubleArray as_doubles(py::handle values);
inline std::span<const double> view(const DoubleArray& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}
// The rows x cols view of a 2-D array (an empty view for any other shape).
NORVANE_BRIDGE_API core::Panel<const double> panel(const DoubleArray& a);
// Anything numpy turns into int64 (codes, indexer positions, ns stamps), copied out.
NORVANE_BRIDGE_API std::vector<std::int64_t> int64s(py::handle values);
NORVANE_BRIDGE_API py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values);

// The float64 values of a pandas Series of numbers: bool, integer and float
// dtypes, their nullable kinds (a missing value becomes NaN) and object
// columns holding only numbers or missing values. Anything else (another
// type, texts, dates, complex numbers) is refused with a TypeError naming `name`.
NORVANE_BRIDGE_API DoubleArray series_numbers(py::handle value, const char* name);
// The same for a DataFrame: every column checked, the cells as one row-major block.
NORVANE_BRIDGE_API DoubleArray frame_numbers(py::handle value, const char* name);
// TypeError naming `name` (and `function`, when given) unless `value` is a
// pandas Series whose values are as long as its index: what is read as one
// value per index row. A DataFrame (with or without columns) is refused, not
// read as a series. A MultiIndex's codes are checked as require_codes_in_levels does.
NORVANE_BRIDGE_API void require_series(py::handle value, const char* name, const char* function = nullptr);
// TypeError naming `name` (and `function`) unless `value` is a pandas DataFrame;
// its axes' codes checked as above.
NORVANE_BRIDGE_API void require_frame(py::handle value, const char* name, const char* function = nullptr);
// require_series, on a MultiIndex of the three holding levels ('date',
// 'order_book_id', 'asset_type'), read level by level. A Series on another
// index is a TypeError naming `name` too.
NORVANE_BRIDGE_API void require_holding_series(py::handle value, const char* name);
// TypeError naming `name` unless `value` is a pandas Series (DataFrame) of numbers as above.
NORVANE_BRIDGE_API void require_series_of_numbers(py::handle value, const char* name);
NORVANE_BRIDGE_API void require_frame_of_numbers(py::handle value, const char* name);

// Whether series_numbers (a Series) or frame_numbers (a DataFrame) would read
// `value`: a check that raises nothing.
NORVANE_BRIDGE_API bool holds_numbers(py::handle value);
// The same, its dtypes read once for the reading after it: none where `value`
// holds no numbers, else whether every dtype is a plain numpy number ...
NORVANE_BRIDGE_API std::optional<bool> number_dtypes(py::handle value);
// ... which numbers_of takes: the values as series_numbers or frame_numbers
// reads them, their checks but that of the dtypes made.
NORVANE_BRIDGE_API DoubleArray numbers_of(py::handle value, const char* name, bool plain);

// How a missing value (NaN, None, pd.NA) among an argument's numbers is read,
// said at each call: refused; kept as the missing datum the entry's own rule
// reads it as, told (a holding's return told as missing data, say); or kept as
// the entry's own rule reads it, in silence (an industry weight carried from
// the date before). An infinite number (a return from a price of 0) is no
// number either: refused, but where missing values are told, read as one.
enum class NaN { refused, missing, kept };

// The one reader of the numbers an entry takes from its caller (returns,
// prices, ratios, coefficients, the frames built by hand): a pandas Series or
// DataFrame of numbers as series_numbers reads them, or one number. Complex
// numbers and texts are a TypeError naming `name` (never cut to their real
// part, nor read as the number they spell); a missing or infinite value
// refused by the rule `nan` is a ValueError naming `name` and the row of the
// first (row_text). None and values of other kinds pass: the entry decides
// what they mean. Returns what the entry reads from there on: `value` itself,
// or, where its numbers are no plain numpy ones (pandas' nullable kinds,
// Decimal objects) or hold infinities read as missing, a float64 copy on the
// same axes, with NaN for them (the caller's object is never changed).
NORVANE_BRIDGE_API py::object require_numbers(py::handle value, const char* name, NaN nan = NaN::refused);
// Prices a caller gives, read by require_numbers first: a price of 0 or below
// is none (a return measured from it is infinite) and is read as a missing
// one. `prices` itself, or a float64 copy with NaN there.
NORVANE_BRIDGE_API py::object nonpositive_as_missing(py::handle prices);

// The same rule for the returns of classes (a frame's cells laid row-major on
// the grid of `dates` by `classes`) beside its side's weights on that grid: a
// return that is missing where the class is held (a weight other than 0) is
// refused; a class a side does not hold on a date needs no return there.
NORVANE_BRIDGE_API void require_held_returns(std::span<const double> weights, std::span<const double> returns,
                                             py::handle dates, py::handle classes, const char* name);

// How a message names row `row` of `index`: "'220010.IB' on 2024-09-02" on
// holdings (a 'date' level beside the ids: of two levels, the other one
// whatever its name), "2024-09-02" on dates, the label's text otherwise.
NORVANE_BRIDGE_API std::string row_text(py::handle index, std::size_t row);

// A numpy dtype of booleans, integers or floats: values read as float64 as they are.
NORVANE_BRIDGE_API bool plain_number_dtype(py::handle dtype);
// True for a pandas Series of float64 or int64 (exact in a double): the inputs
// a native kernel takes.
NORVANE_BRIDGE_API bool is_numeric64_series(py::handle value);

// A new float64 Series / DataFrame (row-major cells) over the given axes.
NORVANE_BRIDGE_API py::object series(std::span<const double> values, py::handle index,
                                     py::handle name = py::none());
NORVANE_BRIDGE_API py::object frame(std::span<const double> cells, py::handle index, py::handle columns);
// The frame with new axis objects carrying these names (the axes may be a
// caller's own indexes, which are never renamed).
NORVANE_BRIDGE_API py::object with_axis_names(py::object frame, py::handle index_name,
                                              py::handle columns_name);
// A dates x ids float64 frame, axes named "date" and "order_book_id".
NORVANE_BRIDGE_API py::object dates_by_ids(std::span<const double> cells, py::handle dates, py::handle ids);
// The frame with new axes named "date" and "order_book_id", as above.
NORVANE_BRIDGE_API py::object with_dates_by_ids_names(py::object frame);

// Distinct labels in the order first met, each with its code.
class NORVANE_BRIDGE_API Labels {
  public:
    std::int32_t code(py::handle label);
    // The code already given to `label`, or -1.
    std::int32_t find(py::handle label) const;
    const py::object& label(std::int32_t code) const { return labels_[static_cast<std::size_t>(code)]; }
    std::size_t size() const { return labels_.size(); }
    // The labels as an object Index, in code order.
    py::object index() const;

  private:
    py::dict codes_;
    std::vector<py::object> labels_;
};

}  // namespace norvane::bridge
