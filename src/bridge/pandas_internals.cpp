#include "bridge/pandas_internals.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

py::array_t<double> doubles(std::span<const double> values) {
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The Series each probe makes.
constexpr double kLabels[] = {0.5, 1.0};
constexpr double kValues[] = {1.5, 102.5};

// ---- pandas' public constructors and readers ----------------------------------------

py::object public_float_series(const py::array& labels, const py::array& values) {
    py::object pandas = pd();
    return pandas.attr("Series")(values, "index"_a = pandas.attr("Index")(labels, "copy"_a = false),
                                 "copy"_a = false);
}

py::object public_dated_series(const py::array& stamps, const py::array& values) {
    py::object pandas = pd();
    py::object dates = pandas.attr("DatetimeIndex")(stamps.attr("view")("M8[ns]"), "copy"_a = false);
    return pandas.attr("Series")(values, "index"_a = dates, "copy"_a = false);
}

// A one-dimensional, aligned, C-contiguous array of native float64.
bool plain_doubles(py::handle a) {
    if (!py::array_t<double>::check_(a)) return false;
    const auto array = py::reinterpret_borrow<py::array>(a);
    return array.ndim() == 1 && (array.flags() & py::array::c_style) != 0 &&
           reinterpret_cast<std::uintptr_t>(array.data()) % alignof(double) == 0;
}

std::span<const double> doubles_in(const py::object& a) {
    const auto array = py::reinterpret_borrow<py::array>(a);
    return {static_cast<const double*>(array.data()), static_cast<std::size_t>(array.shape(0))};
}

// The public `values` where they are plain float64, else their float64 conversion.
py::object public_doubles(const py::object& holder) {
    py::object values = holder.attr("values");
    if (plain_doubles(values)) return values;
    return as_doubles(holder.attr("to_numpy")("dtype"_a = "float64"));
}

// ---- pandas' private parts ---------------------------------------------------------------

bool holds_exactly(const py::object& obj, std::initializer_list<const char*> names) {
    py::list expected;
    for (const char* n : names) expected.append(py::str(n));
    return py::list(obj.attr("__dict__").attr("keys")()).equal(expected);
}

// Interned names: the interpreter's attribute cache only knows those.
py::str interned(const char* name) {
    return py::reinterpret_steal<py::str>(PyUnicode_InternFromString(name));
}

py::object attribute(py::handle obj, const py::str& name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool is_exactly(py::handle obj, const py::object& type) {
    return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(type.ptr());
}

// A float Series assembled from its parts the way pandas' own constructors
// assemble it (Index._simple_new, SingleBlockManager.__init__, NDFrame.__init__),
// setting the same attributes directly. That holds only while those are
// exactly the attributes a pandas-built Series carries, which is checked
// against one. Nobody swaps these types at run time, unlike the client or a
// module's own names.
class Assembly {
  public:
    Assembly()
        : float_index_(py::module_::import("pandas.core.indexes.numeric").attr("Float64Index")),
          datetime_array_new_(
              py::module_::import("pandas.core.arrays").attr("DatetimeArray").attr("_simple_new")),
          datetime_index_new_(pd().attr("DatetimeIndex").attr("_simple_new")),
          numeric_block_(py::module_::import("pandas.core.internals.blocks").attr("NumericBlock")),
          block_placement_(py::module_::import("pandas._libs.internals").attr("BlockPlacement")),
          single_block_manager_(
              py::module_::import("pandas.core.internals.managers").attr("SingleBlockManager")),
          series_(pd().attr("Series")),
          flags_(py::module_::import("pandas.core.flags").attr("Flags")),
          ns_dtype_(np().attr("dtype")("M8[ns]")) {
        for (py::ssize_t n = 0; n < 64; ++n) placements_.push_back(block_placement_(py::slice(0, n, 1)));
    }

    // Empty when the Series made here equal those of pandas' constructors, else what differs.
    std::string mismatch() const {
        constexpr std::int64_t kStamps[] = {1'600'000'000'000'000'000, 0};
        const py::array_t<double> labels = doubles(kLabels), values = doubles(kValues);
        const py::array_t<std::int64_t> stamps(2, kStamps);
        py::object made = public_float_series(labels, values);
        py::object manager = made.attr("_mgr");
        if (!holds_exactly(made, {"_is_copy", "_mgr", "_item_cache", "_attrs", "_flags", "_name"}) ||
            !holds_exactly(made.attr("_flags"), {"_allows_duplicate_labels", "_obj"}) ||
            !holds_exactly(manager, {"axes", "blocks", "refs", "parent"}) ||
            !holds_exactly(made.attr("index"), {"_data", "_name", "_cache", "_id"}) ||
            !manager.attr("parent").is_none() || !manager.attr("refs").is_none())
            return "a Series carries other attributes";
        // Compared the way pandas' tests compare: classes, dtypes, names, flags, freq, values.
        py::object same = py::module_::import("pandas.testing").attr("assert_series_equal");
        same(float_series(labels, values), made, "check_exact"_a = true, "check_index_type"_a = true);
        same(dated_series(stamps, values), public_dated_series(stamps, values), "check_exact"_a = true,
             "check_index_type"_a = true);
        return {};
    }

    py::object float_series(const py::array& labels, const py::array& values) const {
        py::object index = make(float_index_);
        set(index, data_, labels);
        set(index, name_, py::none());
        set(index, cache_, py::dict());
        set(index, id_, object_type_());
        return series_of(values, index);
    }

    py::object dated_series(const py::array& stamps, const py::array& values) const {
        py::object dates = datetime_array_new_(stamps.attr("view")(ns_dtype_), "dtype"_a = ns_dtype_);
        return series_of(values, datetime_index_new_(dates));
    }

  private:
    static py::object make(const py::object& type) {
        auto* t = reinterpret_cast<PyTypeObject*>(type.ptr());
        py::object out = py::reinterpret_steal<py::object>(t->tp_alloc(t, 0));
        if (!out) throw py::error_already_set();
        return out;
    }

    static void set(const py::object& obj, const py::str& name, py::handle value) {
        if (PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }

    py::object placement(py::ssize_t n) const {
        return n < static_cast<py::ssize_t>(placements_.size()) ? placements_[static_cast<std::size_t>(n)]
                                                                : block_placement_(py::slice(0, n, 1));
    }

    py::object series_of(const py::array& values, const py::object& index) const {
        py::object manager = make(single_block_manager_);
        py::list axis;
        axis.append(index);
        set(manager, axes_, axis);
        set(manager, blocks_, py::make_tuple(numeric_block_(values, placement(values.size()), 1)));
        set(manager, refs_, py::none());
        set(manager, parent_, py::none());
        py::object out = make(series_);
        py::object flag = make(flags_);
        set(flag, allows_, py::bool_(true));
        set(flag, obj_, py::reinterpret_steal<py::object>(PyWeakref_NewRef(out.ptr(), nullptr)));
        set(out, is_copy_, py::none());
        set(out, mgr_, manager);
        set(out, item_cache_, py::dict());
        set(out, attrs_, py::dict());
        set(out, flags_name_, flag);
        set(out, name_, py::none());
        return out;
    }

    py::object float_index_, datetime_array_new_, datetime_index_new_, numeric_block_, block_placement_,
        single_block_manager_, series_, flags_, ns_dtype_;
    std::vector<py::object> placements_;  // slice(0, n) for small n, shared: pandas never changes one
    py::str data_{"_data"}, name_{"_name"}, cache_{"_cache"}, id_{"_id"}, axes_{"axes"}, blocks_{"blocks"},
        refs_{"refs"}, parent_{"parent"}, is_copy_{"_is_copy"}, mgr_{"_mgr"}, item_cache_{"_item_cache"},
        attrs_{"_attrs"}, flags_name_{"_flags"}, allows_{"_allows_duplicate_labels"}, obj_{"_obj"};
    py::object object_type_ =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
};

// A float Series read from its manager's one block and one axis, where they
// hold the arrays that its public `values` and `index.values` hand out.
class Reading {
  public:
    Reading()
        : series_(pd().attr("Series")),
          single_block_manager_(
              py::module_::import("pandas.core.internals.managers").attr("SingleBlockManager")) {}

    // Empty when the parts read here are the arrays the public readers give, else what differs.
    std::string mismatch() const {
        py::object made = public_float_series(doubles(kLabels), doubles(kValues));
        const std::optional<FloatSeriesArrays> read = parts(made);
        if (!read) return "a Series is laid out otherwise";
        const auto* index = doubles_in(made.attr("index").attr("values")).data();
        const auto* values = doubles_in(made.attr("values")).data();
        if (read->index.data() != index || read->values.data() != values)
            return "a Series' parts are not the arrays it hands out";
        return {};
    }

    // nullopt for a Series laid out otherwise, or one whose arrays are not plain float64.
    std::optional<FloatSeriesArrays> parts(py::handle series) const {
        if (!is_exactly(series, series_)) return std::nullopt;
        py::object manager = attribute(series, mgr_);
        if (!is_exactly(manager, single_block_manager_)) return std::nullopt;
        py::object blocks = attribute(manager, blocks_), axes = attribute(manager, axes_);
        if (!PyTuple_Check(blocks.ptr()) || PyTuple_GET_SIZE(blocks.ptr()) != 1 ||
            !PyList_Check(axes.ptr()) || PyList_GET_SIZE(axes.ptr()) != 1)
            return std::nullopt;
        py::object values = attribute(PyTuple_GET_ITEM(blocks.ptr(), 0), values_);
        py::object index = attribute(PyList_GET_ITEM(axes.ptr(), 0), data_);
        if (!plain_doubles(values) || !plain_doubles(index)) return std::nullopt;
        FloatSeriesArrays out{doubles_in(index), doubles_in(values), {std::move(index), std::move(values)}};
        if (out.index.size() != out.values.size()) return std::nullopt;
        return out;
    }

  private:
    py::object series_, single_block_manager_;
    py::str mgr_ = interned("_mgr"), blocks_ = interned("blocks"), axes_ = interned("axes"),
            values_ = interned("values"), data_ = interned("_data");
};

// "ImportError: ..." of a failed probe.
std::string reason(const py::error_already_set& e) {
    return py::str(e.type().attr("__name__")).cast<std::string>() + ": " +
           py::str(e.value()).cast<std::string>();
}

// The private parts when they are there and pass their probe; null otherwise,
// which the package's logger notes once.
template <class Probe>
std::unique_ptr<const Probe> chosen(const char* what) {
    std::string why;
    try {
        auto probe = std::make_unique<const Probe>();
        why = probe->mismatch();
        if (why.empty()) return probe;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        why = reason(e);
    }
    py::module_::import("norvane.logger").attr("logger").attr("debug")("%s (%s)", what, why);
    return nullptr;
}

struct Internals {
    std::unique_ptr<const Assembly> assembly =
        chosen<Assembly>("small Series are built through pandas' public constructors");
    std::unique_ptr<const Reading> reading =
        chosen<Reading>("small Series are read through pandas' public readers");
};

// Decided as a module that makes such Series is imported, under the import
// lock and the GIL, and kept to the end of the process, so that no destructor
// runs after the interpreter is gone. Nothing ever waits for the decision: a
// Series made before it or while it runs Python (in this thread or another)
// takes the public path, and so does a child forked meanwhile. A decision
// that fails is tried again at the next import.
std::atomic<const Internals*> decided{nullptr};
std::atomic<bool> deciding{false};

const Internals* internals() {
    return decided.load(std::memory_order_acquire);
}

}  // namespace

void decide_pandas_internals() {
    if (decided.load(std::memory_order_acquire) != nullptr || deciding.exchange(true)) return;
    struct Done {
        ~Done() { deciding.store(false); }
    } done;
    decided.store(new Internals(), std::memory_order_release);
}

py::object float_indexed_series(std::span<const double> index, std::span<const double> values) {
    const Internals* in = internals();
    if (in && in->assembly) return in->assembly->float_series(doubles(index), doubles(values));
    return public_float_series(doubles(index), doubles(values));
}

py::object dated_series(std::span<const std::int64_t> stamps, std::span<const double> values) {
    const Internals* in = internals();
    py::array_t<std::int64_t> raw(static_cast<py::ssize_t>(stamps.size()), stamps.data());
    if (in && in->assembly) return in->assembly->dated_series(raw, doubles(values));
    return public_dated_series(raw, doubles(values));
}

std::optional<FloatSeriesArrays> float_series_arrays(py::handle series, const char* what) {
    const Internals* in = internals();
    if (in && in->reading)
        if (std::optional<FloatSeriesArrays> read = in->reading->parts(series)) return read;
    if (!py::isinstance(series, pd().attr("Series"))) return std::nullopt;
    py::object s = py::reinterpret_borrow<py::object>(series);
    // Complex amounts are refused, not cut to their real part.
    if (!plain_doubles(s.attr("values")) && !holds_numbers(s))
        raise_builtin(PyExc_TypeError, std::string(what) + " holds values that are not numbers (dtype " +
                                           std::string(py::str(s.attr("dtype"))) + ")");
    py::object index = public_doubles(s.attr("index")), values = public_doubles(s);
    FloatSeriesArrays out{doubles_in(index), doubles_in(values), {std::move(index), std::move(values)}};
    if (out.index.size() != out.values.size())
        raise_builtin(PyExc_TypeError,
                      std::string(what) + " holds a different number of values than index labels");
    return out;
}

}  // namespace norvane::bridge
