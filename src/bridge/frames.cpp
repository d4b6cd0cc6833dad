/*
 * Turns pandas and numpy input into contiguous float64 buffers for the C++ core, and builds new
 * Series and DataFrames from C++ results. Reading runs in stages: the type and axes are checked,
 * then the dtypes are classed as plain numpy numbers, other numbers or no numbers, and that class
 * decides how floats_of converts the cells. Cells of a frame are row-major throughout, so a flat
 * position can be turned back into a row and column for an error message. Where values must
 * change, a copy is edited and rebuilt on the same axes, because a converted array may share the
 * caller's memory. Labels stands apart and numbers labels through a dict and a vector that grow
 * together.
 */
#include "bridge/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "bridge/check_clock.hpp"
#include "bridge/errors.hpp"
#include "bridge/levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/warnings.hpp"
#include "core/holdings/plausibility.hpp"
#include "core/returns.hpp"

namespace norvane::bridge {

// PyObject_IsTrue gives -1 when Python raised, so the error is rethrown before the result is read
// as a yes or no.
bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The C call takes identity as equality before it asks __eq__, so one NaN object compared with
// itself is equal here, unlike `==` in Python. A comparison whose result has no single truth
// value, such as one between arrays, throws.
bool equals(py::handle value, py::handle other) {
    const int r = PyObject_RichCompareBool(value.ptr(), other.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The result may be the Series' own buffer, not a copy: treat it as read-only and keep the array
// alive for as long as a view or panel made from it is in use.
DoubleArray as_doubles(py::handle values) {
    // A Series of float64 hands out its own array: numpy's conversion through
    // pandas' __array__ costs ten times as much, and the checks read the same
    // series several times.
    if (py::type::handle_of(values).is(pd().attr("Series"))) {
        // Only the exact Series class takes this route; a subclass goes through asarray below.
        // `ensure` still copies when the column is strided, as one taken out of a wider block can
        // be.
        py::object own = values.attr("values");
        if (py::isinstance<py::array>(own) &&
            py::reinterpret_borrow<py::array>(own).dtype().equal(py::dtype::of<double>()))
            return DoubleArray::ensure(own);
    }
    // asarray may hand back a DataFrame's cells in column order; `ensure` then lays them out row
    // by row, which the cell arithmetic of this code relies on.
    py::object arr = np().attr("asarray")(values, "dtype"_a = "float64");
    return DoubleArray::ensure(arr);
}

// The panel points into `a` and owns nothing, so `a` must outlive it. A 1-D array gives 0 by 0,
// not one row or one column.
core::Panel<const double> panel(const DoubleArray& a) {
    const auto rows = a.ndim() == 2 ? static_cast<std::size_t>(a.shape(0)) : 0;
    const auto cols = a.ndim() == 2 ? static_cast<std::size_t>(a.shape(1)) : 0;
    return core::Panel<const double>::row_major(a.data(), rows, cols);
}

std::vector<std::int64_t> int64s(py::handle values) {
    auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
        np().attr("asarray")(values, "dtype"_a = "int64"));
    if (!a) throw py::error_already_set();
    return {a.data(), a.data() + a.size()};
}

// With no base object given, numpy copies the buffer, so the vector may be destroyed afterwards.
py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(values.size()), values.data());
}

// pandas' extension dtypes are not numpy descriptors and give false here; so do numpy's object,
// datetime, text and complex kinds. False therefore means "needs a closer look", not "no numbers".
bool plain_number_dtype(py::handle dtype) {
    // Read off numpy's descriptor itself: called per column, per check.
    if (!py::isinstance<py::dtype>(dtype)) return false;
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
}

namespace {

// Any dtype whose values turn into float64 without losing their meaning.
bool number_dtype(py::handle dtype, py::handle column) {
    // The cheap test comes first: only a dtype that fails it pays for the calls into pandas.
    if (plain_number_dtype(dtype)) return true;
    py::object types = pd().attr("api").attr("types");
    if (equals(dtype, py::str("object"))) {
        static const char* const numeric[] = {"integer", "floating", "mixed-integer-float",
                                              "boolean", "empty",    "decimal"};
        // The values decide for an object column. With skipna, [1, None, 2.5] is
        // "mixed-integer-float" and passes, a column of nothing but missing values is "empty" and
        // passes, and [1, "a"] is "mixed-integer" and is refused.
        const auto inferred = py::cast<std::string>(types.attr("infer_dtype")(column, "skipna"_a = true));
        for (const char* k : numeric)
            if (inferred == k) return true;
        return false;
    }
    // pandas' nullable kinds; complex numbers have no float64 value.
    return (truthy(types.attr("is_numeric_dtype")(dtype)) || truthy(types.attr("is_bool_dtype")(dtype))) &&
           !truthy(types.attr("is_complex_dtype")(dtype));
}

[[noreturn]] void not_numbers(py::handle value, const char* name, const char* kind) {
    raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must be a pandas " + kind +
                                       " of numbers (got " + type_name(value) + ")");
}

[[noreturn]] void not_number_dtype(py::handle dtype, const char* name) {
    raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                       "' holds values that are not numbers (dtype " +
                                       py::str(dtype).cast<std::string>() + ")");
}

// A frame's dtypes, read once: the dtype of its first column whose values are
// no numbers, and whether every column is of a plain number dtype.
struct ColumnKinds {
    std::optional<py::object> no_numbers;
    bool plain = true;
};

// Stops at the first column without numbers, so a caller must look at `no_numbers` before `plain`:
// with columns of int64, text and dates, the text dtype is the one reported.
ColumnKinds column_kinds(py::handle frame) {
    ColumnKinds out;
    py::list kinds(frame.attr("dtypes").attr("tolist")());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (plain_number_dtype(kinds[i])) continue;
        out.plain = false;
        // The column is taken by position because labels may repeat, and a lookup by a repeated
        // label would give a DataFrame instead of a Series.
        py::object column = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                              py::int_(static_cast<py::ssize_t>(i)))];
        if (!number_dtype(kinds[i], column)) {
            out.no_numbers = py::reinterpret_borrow<py::object>(kinds[i]);
            return out;
        }
    }
    return out;
}

// The same for a Series (`is_series`, its one dtype) or a DataFrame.
ColumnKinds number_kinds(py::handle value, bool is_series) {
    if (!is_series) return column_kinds(value);
    py::object dtype = value.attr("dtype");
    // `plain` is false beside a refused dtype, as in column_kinds, so both kinds of value give the
    // same pair.
    if (!number_dtype(dtype, value)) return {std::move(dtype), false};
    return {std::nullopt, plain_number_dtype(dtype)};
}

// Whether every dtype is a plain number one; a TypeError naming `name` for the
// first that holds no numbers.
bool plain_numbers(py::handle value, const char* name, bool is_series) {
    const ColumnKinds kinds = number_kinds(value, is_series);
    if (kinds.no_numbers) not_number_dtype(*kinds.no_numbers, name);
    return kinds.plain;
}

// Expects dtypes that have already passed number_dtype, and `plain` as worked out for this same
// value. A wrong true would skip the replacement of missing values below.
DoubleArray floats_of(py::handle value, bool plain) {
    if (plain) return as_doubles(value);
    py::object numbers = py::reinterpret_borrow<py::object>(value);
    // numpy turns no pd.NA among objects into a float: every missing value is NaN first.
    const py::object objects = np().attr("dtype")("O");
    // A Series has one dtype to compare; for a frame a single object column is enough to send the
    // whole frame through the replacement.
    const bool holds_objects = py::isinstance(value, pd().attr("Series"))
                                   ? equals(value.attr("dtype"), objects)
                                   : truthy(value.attr("dtypes").attr("__eq__")(objects).attr("any")());
    // `where` builds a new object, so the caller's own cells keep their pd.NA or None.
    // [Decimal("1.5"), pd.NA] becomes [Decimal("1.5"), nan] here and [1.5, nan] below.
    if (holds_objects) numbers = numbers.attr("where")(numbers.attr("notna")(), np().attr("nan"));
    // `na_value` serves the nullable dtypes: an Int64 column [1, pd.NA] comes out as [1.0, nan]
    // instead of failing the conversion.
    py::object cells = numbers.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np().attr("nan"));
    return DoubleArray::ensure(cells);
}

}  // namespace

// The type is tested first because the later steps read `index` and `size`. Nothing is said of the
// dtype: a Series of texts passes.
void require_series(py::handle value, const char* name, const char* function) {
    const CheckClock clock;
    if (!py::isinstance(value, pd().attr("Series")))
        raise_builtin(PyExc_TypeError,
                      argument_text(name, function) + " must be a pandas Series, got " + type_name(value));
    // `size` counts the values themselves, which only a Series assembled by hand
    // can hold more or fewer of than index labels.
    if (py::len(value.attr("index")) != value.attr("size").cast<std::size_t>())
        raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                           "' holds a different number of values than index rows");
    require_codes_in_levels(value.attr("index"), name);
}

void require_frame(py::handle value, const char* name, const char* function) {
    const CheckClock clock;
    if (!py::isinstance(value, pd().attr("DataFrame")))
        raise_builtin(PyExc_TypeError,
                      argument_text(name, function) + " must be a pandas DataFrame, got " + type_name(value));
    require_codes_in_levels(value.attr("index"), name);
    require_codes_in_levels(value.attr("columns"), name);
}

// Only the number of levels is tested, not their names: three or more pass. Two levels are
// reported as "a MultiIndex of 2 levels", and a flat index by its class name, such as
// "DatetimeIndex".
void require_holding_series(py::handle value, const char* name) {
    const CheckClock clock;
    require_series(value, name);
    py::object index = value.attr("index");
    const bool multi = py::isinstance(index, pd().attr("MultiIndex"));
    const int levels = multi ? py::cast<int>(index.attr("nlevels")) : 1;
    if (multi && levels >= 3) return;
    const std::string on = multi ? "a MultiIndex of " + std::to_string(levels) + " levels"
                                 : py::str(index.get_type().attr("__name__")).cast<std::string>();
    raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                       "' must be a pandas Series on the levels ('date', 'order_book_id', "
                                       "'asset_type'), got a Series on " +
                                       on);
}

namespace {

// The checks of require_series_of_numbers and require_frame_of_numbers, each
// telling whether the values are of plain number dtypes.
bool series_of_numbers(py::handle value, const char* name) {
    // The type is tested here ahead of require_series so that the message asks for a Series "of
    // numbers". The returned flag lets series_numbers convert without reading the dtypes again.
    const CheckClock clock;
    if (!py::isinstance(value, pd().attr("Series"))) not_numbers(value, name, "Series");
    require_series(value, name);
    return plain_numbers(value, name, true);
}

bool frame_of_numbers(py::handle value, const char* name) {
    const CheckClock clock;
    if (!py::isinstance(value, pd().attr("DataFrame"))) not_numbers(value, name, "DataFrame");
    require_frame(value, name);
    return plain_numbers(value, name, false);
}

}  // namespace

void require_series_of_numbers(py::handle value, const char* name) {
    const CheckClock clock;
    series_of_numbers(value, name);
}

void require_frame_of_numbers(py::handle value, const char* name) {
    const CheckClock clock;
    frame_of_numbers(value, name);
}

// Goes by has_value, not by the flag inside: an optional holding false still means numbers, only
// not plain numpy ones.
bool holds_numbers(py::handle value) {
    return number_dtypes(value).has_value();
}

// Looks at type and dtypes only. The checks of the index are left to numbers_of, which is meant to
// follow with the flag returned here.
std::optional<bool> number_dtypes(py::handle value) {
    const bool is_series = py::isinstance(value, pd().attr("Series"));
    if (!is_series && !py::isinstance(value, pd().attr("DataFrame"))) return std::nullopt;
    const ColumnKinds kinds = number_kinds(value, is_series);
    if (kinds.no_numbers) return std::nullopt;
    return kinds.plain;
}

// `plain` must come from number_dtypes on this same value, since the dtypes are not checked again.
DoubleArray numbers_of(py::handle value, const char* name, bool plain) {
    {
        // The inner block ends the clock's scope before the conversion starts, so floats_of runs
        // outside it.
        const CheckClock clock;
        if (py::isinstance(value, pd().attr("Series")))
            require_series(value, name);
        else
            require_frame(value, name);
    }
    return floats_of(value, plain);
}

namespace {

[[noreturn]] void missing_number(const char* name, const std::string& where) {
    raise_builtin(PyExc_ValueError, argument_text(name) + " holds a missing value (NaN) at " + where +
                                        ": a number is read there, and a missing one would be skipped "
                                        "or make the result missing");
}

std::string infinity_text(double x) {
    return x < 0 ? "-inf" : "inf";
}

[[noreturn]] void infinite_number(const char* name, double x, const std::string& where) {
    raise_builtin(PyExc_ValueError, argument_text(name) + " holds an infinite value (" + infinity_text(x) +
                                        ") at " + where +
                                        ": a finite number is read there, and an infinite one would make "
                                        "the result infinite or missing");
}

// How a message names cell `cell` of a row-major block on `rows` by `columns`.
std::string cell_text(py::handle rows, py::handle columns, std::size_t cell) {
    // The inverse of row * columns + column: with 3 columns, cell 7 is row 7 / 3 = 2 and column 7
    // % 3 = 1. A cell can exist only where there is at least one column, so the division has a
    // divisor.
    const std::size_t cols = py::len(columns);
    return row_text(rows, cell / cols) + ", column " + std::string(py::repr(columns[py::int_(cell % cols)]));
}

// One number given alone: a complex one is no real number, a NaN (or pd.NA)
// is missing, an infinite one no number.
void require_one_number(py::handle value, const char* name, NaN nan) {
    // A complex number is refused under every rule, an infinite float under `refused` and `kept`,
    // and a missing value under `refused` alone. Values of other kinds, such as a text, fall
    // through without an error.
    const CheckClock clock;
    if (is_complex(value))
        raise_builtin(PyExc_TypeError, argument_text(name) + " must be a real number, got " +
                                           type_name(value) + " " + std::string(py::repr(value)));
    // numpy's float32 is no subclass of Python's float, hence the second test. The cast to double
    // below is reached only for floats.
    const bool is_float = PyFloat_Check(value.ptr()) || py::isinstance(value, np().attr("floating"));
    if (is_float && nan != NaN::missing && std::isinf(py::cast<double>(value)))
        raise_builtin(PyExc_ValueError, argument_text(name) + " is infinite (" +
                                            infinity_text(py::cast<double>(value)) +
                                            "): a finite number is read there");
    if (nan != NaN::refused) return;
    if (value.is(pd().attr("NA")) || is_float_nan(value))
        raise_builtin(PyExc_ValueError,
                      argument_text(name) + " is a missing value (NaN): a number is read there");
}

// The float64 Series or DataFrame of `cells` on the axes of `value`.
py::object on_axes_of(py::handle value, bool is_series, std::span<const double> cells) {
    if (is_series) return series(cells, value.attr("index"), value.attr("name"));
    return frame(cells, value.attr("index"), value.attr("columns"));
}

}  // namespace

// Dtypes are settled first, then the values are scanned, and a copy is made only if something has
// to differ. A float64 Series [1.0, nan] under `missing` comes back as the same object; [1.0, inf]
// comes back as a new Series [1.0, nan].
py::object require_numbers(py::handle value, const char* name, NaN nan) {
    const CheckClock clock;
    py::object given = py::reinterpret_borrow<py::object>(value);
    if (value.is_none()) return given;
    const bool is_series = py::isinstance(value, pd().attr("Series"));
    if (!is_series && !py::isinstance(value, pd().attr("DataFrame"))) {
        require_one_number(value, name, nan);
        return given;
    }
    const bool plain = plain_numbers(value, name, is_series);
    const DoubleArray values = floats_of(value, plain);
    const core::holdings::NonFinite odd = core::holdings::first_non_finite(view(values));
    // Under `refused` the earliest odd cell counts, whichever kind it is; under `kept` only an
    // infinity does; under `missing` nothing is refused. So [nan, inf] is reported as missing at
    // its first row under `refused`, and as infinite at its second under `kept`.
    const std::optional<std::size_t> refused = nan == NaN::refused ? odd.first()
                                               : nan == NaN::kept  ? odd.infinite
                                                                   : std::nullopt;
    if (refused) {
        const double x = values.data()[*refused];
        const std::string where = is_series ? row_text(value.attr("index"), *refused)
                                            : cell_text(value.attr("index"), value.attr("columns"), *refused);
        // missing_number does not return, so the line after it sees infinities only.
        if (std::isnan(x)) missing_number(name, where);
        infinite_number(name, x, where);
    }
    const bool told_infinite = nan == NaN::missing && odd.infinite;
    // An int64 Series is plain and goes back as it is, integers included. Values that are not
    // plain are rebuilt even when nothing is missing, so later readers can use as_doubles
    // directly.
    if (plain && !told_infinite) return given;
    // The edit is made on a copy because `values` can be the caller's own buffer.
    std::vector<double> cells(values.data(), values.data() + values.size());
    if (told_infinite)
        for (double& x : cells)
            if (std::isinf(x)) x = std::numeric_limits<double>::quiet_NaN();
    return on_axes_of(value, is_series, cells);
}

// Reads through as_doubles with no dtype check or replacement of pd.NA, which is why
// require_numbers has to come first. A single number or None is returned untouched, whatever its
// sign.
py::object nonpositive_as_missing(py::handle prices) {
    const CheckClock clock;
    py::object given = py::reinterpret_borrow<py::object>(prices);
    const bool is_series = py::isinstance(prices, pd().attr("Series"));
    if (!is_series && !py::isinstance(prices, pd().attr("DataFrame"))) return given;
    const DoubleArray values = as_doubles(prices);
    const std::vector<std::size_t> bad = core::returns::nonpositive_prices(view(values));
    if (bad.empty()) return given;
    std::vector<double> cells(values.data(), values.data() + values.size());
    for (std::size_t place : bad) cells[place] = std::numeric_limits<double>::quiet_NaN();
    return on_axes_of(prices, is_series, cells);
}

// Both spans use the same row-major layout, so one position means the same date and class in each.
// With weights {0.5, 0} and returns {nan, nan}, cell 0 is refused; with weights {0, 0.5} and
// returns {nan, 0.01}, nothing is.
void require_held_returns(std::span<const double> weights, std::span<const double> returns, py::handle dates,
                          py::handle classes, const char* name) {
    const CheckClock clock;
    // A NaN weight counts as not held and needs its own test, since NaN != 0.0 is true. A negative
    // weight counts as held. The loop ends with the shorter span.
    for (std::size_t cell = 0; cell < returns.size() && cell < weights.size(); ++cell)
        if (std::isnan(returns[cell]) && weights[cell] != 0.0 && !std::isnan(weights[cell]))
            missing_number(name, cell_text(dates, classes, cell));
}

std::string row_text(py::handle index, std::size_t row) {
    const py::object label = index[py::int_(row)];
    if (!py::isinstance(index, pd().attr("MultiIndex"))) return label_text(label);
    // A label of a MultiIndex is a tuple, and the level positions found here pick the id and the
    // date out of it, in whichever order they stand.
    if (const std::optional<HoldingLevels> levels = holding_levels(py::reinterpret_borrow<py::object>(index)))
        return std::string(py::repr(label[py::int_(levels->id)])) + " on " +
               label_text(label[py::int_(levels->date)]);
    std::string text;
    // A MultiIndex without holding levels is written as a tuple; the empty text marks the first
    // part, which gets the bracket instead of a comma.
    for (py::handle part : label) text += (text.empty() ? "(" : ", ") + label_text(part);
    return text + ")";
}

// The argument is evaluated first, so every check has passed before any value is converted.
DoubleArray series_numbers(py::handle value, const char* name) {
    return floats_of(value, series_of_numbers(value, name));
}

DoubleArray frame_numbers(py::handle value, const char* name) {
    return floats_of(value, frame_of_numbers(value, name));
}

// False for int32, float32, unsigned and pandas' nullable Int64, even though series_numbers reads
// them: this asks about the storage, not about whether the values are numbers.
bool is_numeric64_series(py::handle value) {
    if (!py::isinstance(value, pd().attr("Series"))) return false;
    py::object dtype = value.attr("dtype");
    if (!py::isinstance(dtype, np().attr("dtype"))) return false;
    const auto kind = py::cast<std::string>(dtype.attr("kind"));
    return (kind == "f" || kind == "i") && py::cast<int>(dtype.attr("itemsize")) == 8;
}

py::object series(std::span<const double> values, py::handle index, py::handle name) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    // pandas may keep the buffer without copying because `out` was made for this call and nothing
    // else writes to it.
    return pd().attr("Series")(out, "index"_a = index, "name"_a = name, "copy"_a = false);
}

py::object frame(std::span<const double> cells, py::handle index, py::handle columns) {
    const auto rows = static_cast<py::ssize_t>(py::len(index));
    const auto cols = static_cast<py::ssize_t>(py::len(columns));
    // Checked before the copy, which would otherwise run past the end of `out` when there are too
    // many cells. Axes of 2 and 3 labels need exactly 6; an empty axis needs none.
    if (static_cast<std::size_t>(rows * cols) != cells.size())
        throw py::value_error("frame: cells do not match the axes");
    py::array_t<double> out({rows, cols});
    std::copy(cells.begin(), cells.end(), out.mutable_data());
    return pd().attr("DataFrame")(out, "index"_a = index, "columns"_a = columns, "copy"_a = false);
}

// The frame passed in is itself changed: it gets the new axes and is returned, so other references
// to it see the new names too.
py::object with_axis_names(py::object frame, py::handle index_name, py::handle columns_name) {
    // `rename` gives a new index and leaves the old one alone. Setting the name in place would
    // also rename it for every other object sharing that index.
    frame.attr("index") = frame.attr("index").attr("rename")(index_name);
    frame.attr("columns") = frame.attr("columns").attr("rename")(columns_name);
    return frame;
}

py::object dates_by_ids(std::span<const double> cells, py::handle dates, py::handle ids) {
    return with_dates_by_ids_names(frame(cells, dates, ids));
}

py::object with_dates_by_ids_names(py::object frame) {
    return with_axis_names(std::move(frame), py::str("date"), py::str("order_book_id"));
}

// Codes run from 0 without gaps, and a code is the label's position in `labels_`: "A", "B", "A"
// give 0, 1, 0. Both containers must therefore grow together. Dict equality decides what is the
// same label, so 1 and 1.0 share a code and the first one met is kept.
std::int32_t Labels::code(py::handle label) {
    const std::int32_t known = find(label);
    if (known >= 0) return known;
    const auto c = static_cast<std::int32_t>(labels_.size());
    codes_[label] = c;
    labels_.push_back(py::reinterpret_borrow<py::object>(label));
    return c;
}

std::int32_t Labels::find(py::handle label) const {
    PyObject* known = PyDict_GetItemWithError(codes_.ptr(), label.ptr());
    if (known == nullptr) {
        // A null pointer means either an absent key or a Python error, such as an unhashable
        // label; only the pending error tells them apart.
        if (PyErr_Occurred()) throw py::error_already_set();
        return -1;
    }
    // The dict keeps ownership of the value it returned, so it is borrowed here and not stolen.
    return py::reinterpret_borrow<py::object>(known).cast<std::int32_t>();
}

py::object Labels::index() const {
    py::list labels;
    for (const auto& l : labels_) labels.append(l);
    // The fixed dtype stops pandas from inferring another one, such as int64 or datetimes, so the
    // labels stay the objects that were given.
    return pd().attr("Index")(labels, "dtype"_a = "object");
}

}  // namespace norvane::bridge
