#include "bridge/series.hpp"

#include "bridge/frames.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

// pandas' internal constructors, looked up once: unlike the client or a
// module's own names, nobody swaps them at run time. Kept alive to the end of
// the process so that no destructor runs after the interpreter is gone.
struct Internals {
    py::object float_index_new, datetime_array_new, datetime_index_new, numeric_block, block_placement,
        single_block_manager, series, ns_dtype, datetime_index;
    Internals() {
        py::module_ indexes = py::module_::import("pandas.core.indexes.numeric");
        float_index_new = indexes.attr("Float64Index").attr("_simple_new");
        datetime_array_new =
            py::module_::import("pandas.core.arrays").attr("DatetimeArray").attr("_simple_new");
        datetime_index = pd().attr("DatetimeIndex");
        datetime_index_new = datetime_index.attr("_simple_new");
        numeric_block = py::module_::import("pandas.core.internals.blocks").attr("NumericBlock");
        block_placement = py::module_::import("pandas._libs.internals").attr("BlockPlacement");
        single_block_manager = py::module_::import("pandas.core.internals").attr("SingleBlockManager");
        series = pd().attr("Series");
        ns_dtype = np().attr("dtype")("M8[ns]");
    }
};

const Internals& internals() {
    static const Internals* const kInternals = new Internals();
    return *kInternals;
}

py::object series_on(const Internals& in, py::handle index, std::span<const double> values) {
    py::array_t<double> data(static_cast<py::ssize_t>(values.size()), values.data());
    py::object placement = in.block_placement(py::slice(0, static_cast<py::ssize_t>(values.size()), 1));
    py::object block = in.numeric_block(data, placement, 1);
    py::object manager = in.single_block_manager(block, index, "verify_integrity"_a = false);
    return in.series(manager, "fastpath"_a = true);
}

}  // namespace

py::object float_indexed_series(std::span<const double> index, std::span<const double> values) {
    const Internals& in = internals();
    py::array_t<double> labels(static_cast<py::ssize_t>(index.size()), index.data());
    return series_on(in, in.float_index_new(labels), values);
}

py::object dated_series(std::span<const std::int64_t> stamps, std::span<const double> values) {
    const Internals& in = internals();
    py::array_t<std::int64_t> raw(static_cast<py::ssize_t>(stamps.size()), stamps.data());
    py::object dates = in.datetime_array_new(raw.attr("view")(in.ns_dtype), "dtype"_a = in.ns_dtype);
    return series_on(in, in.datetime_index_new(dates), values);
}

DatedValues dated_values(py::handle series) {
    const Internals& in = internals();
    py::object index = series.attr("index");
    if (!py::isinstance(index, in.datetime_index)) index = in.datetime_index(index);
    return {py::array_t<std::int64_t>::ensure(index.attr("asi8")), as_doubles(series.attr("_values"))};
}

}  // namespace norvane::bridge
