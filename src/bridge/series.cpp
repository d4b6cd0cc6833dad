/*
 * Assembles small float Series from pandas' own parts, and reads a dated Series back into stamps
 * and doubles. Both makers copy their spans into numpy arrays, wrap the labels in an index and
 * hand the two to Internals::series_of, which fills in the attributes itself or calls pandas'
 * constructors, as `direct` says. That choice is made when internals() first builds the one shared
 * Internals, which dated_values also uses for its index type. Everything here works on Python
 * objects, so callers must hold the GIL.
 */
#include "bridge/series.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"
#include "bridge/stamps.hpp"

namespace norvane::bridge {

namespace {

// Allocates an instance without running __new__ or __init__, so it starts with no attributes: the
// caller must set every one before the object reaches other code.
py::object make(py::handle type) {
    auto* t = reinterpret_cast<PyTypeObject*>(type.ptr());
    py::object out = py::reinterpret_steal<py::object>(t->tp_alloc(t, 0));
    if (!out) throw py::error_already_set();
    return out;
}

// Writes through the generic setter, which passes by any __setattr__ the type defines, as pandas
// does for its frames and Series.
void set(const py::object& obj, const py::str& name, py::handle value) {
    if (PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

// Compares lists, so the order in which the attributes were set counts as well as their names; the
// same names in another order give false.
bool holds_exactly(const py::object& obj, std::initializer_list<const char*> names) {
    py::list expected;
    for (const char* n : names) expected.append(py::str(n));
    return py::list(obj.attr("__dict__").attr("keys")()).equal(expected);
}

// pandas' internal types and constructors, looked up once: unlike the client
// or a module's own names, nobody swaps them at run time. Kept alive to the end
// of the process so that no destructor runs after the interpreter is gone.
//
// A float Series is assembled from its parts the way pandas' own constructors
// assemble it (Index._simple_new, SingleBlockManager.__init__, NDFrame.__init__),
// setting the same attributes directly. That holds only while those are
// exactly the attributes a pandas-built Series carries, which is checked once
// against one; otherwise pandas' constructors build every Series.
struct Internals {
    py::object float_index, float_index_new, datetime_array_new, datetime_index_new, numeric_block,
        block_placement, single_block_manager, series, flags, ns_dtype, datetime_index;
    std::vector<py::object> placements;  // slice(0, n) for small n, shared: pandas never changes one
    bool direct = false;
    py::str data{"_data"}, name{"_name"}, cache{"_cache"}, id{"_id"}, axes{"axes"}, blocks{"blocks"},
        refs{"refs"}, parent{"parent"}, is_copy{"_is_copy"}, mgr{"_mgr"}, item_cache{"_item_cache"},
        attrs{"_attrs"}, flags_name{"_flags"}, allows{"_allows_duplicate_labels"}, obj{"_obj"};
    py::object object_type =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));

    // The order matters: the probe at the end is built by pandas_manager, which needs the block
    // types and the placements set before it. A failed import or lookup leaves as a Python error.
    Internals() {
        float_index = py::module_::import("pandas.core.indexes.numeric").attr("Float64Index");
        float_index_new = float_index.attr("_simple_new");
        datetime_array_new =
            py::module_::import("pandas.core.arrays").attr("DatetimeArray").attr("_simple_new");
        datetime_index = pd().attr("DatetimeIndex");
        datetime_index_new = datetime_index.attr("_simple_new");
        numeric_block = py::module_::import("pandas.core.internals.blocks").attr("NumericBlock");
        block_placement = py::module_::import("pandas._libs.internals").attr("BlockPlacement");
        single_block_manager = py::module_::import("pandas.core.internals").attr("SingleBlockManager");
        series = pd().attr("Series");
        flags = py::module_::import("pandas.core.flags").attr("Flags");
        ns_dtype = np().attr("dtype")("M8[ns]");
        // Lengths 0 to 63 are then served from this list; placement(64) builds a new one.
        for (py::ssize_t n = 0; n < 64; ++n) placements.push_back(block_placement(py::slice(0, n, 1)));

        // Built by pandas alone, so its attributes show what a direct Series has to carry. The
        // last two arguments are copy=False and fastpath=True.
        py::object probe =
            series(pandas_manager(py::array_t<double>(0), float_index_new(py::array_t<double>(0))),
                   py::none(), py::none(), py::none(), false, true);
        // parent and refs must also be None here, because series_of writes None into both.
        direct = holds_exactly(probe, {"_is_copy", "_mgr", "_item_cache", "_attrs", "_flags", "_name"}) &&
                 holds_exactly(probe.attr("_flags"), {"_allows_duplicate_labels", "_obj"}) &&
                 holds_exactly(probe.attr("_mgr"), {"axes", "blocks", "refs", "parent"}) &&
                 holds_exactly(probe.attr("index"), {"_data", "_name", "_cache", "_id"}) &&
                 probe.attr("_mgr").attr("parent").is_none() && probe.attr("_mgr").attr("refs").is_none();
    }

    py::object placement(py::ssize_t n) const {
        return n < static_cast<py::ssize_t>(placements.size()) ? placements[static_cast<std::size_t>(n)]
                                                               : block_placement(py::slice(0, n, 1));
    }

    py::object pandas_manager(const py::array& values, const py::object& index) const {
        return single_block_manager(numeric_block(values, placement(values.size()), 1), index);
    }

    py::object float_index_of(const py::array& labels) const {
        if (!direct) return float_index_new(labels);
        // Each index gets its own object() as `_id`: pandas takes two indexes with the same `_id`
        // for one and the same, so sharing it would make different labels pass as identical.
        py::object out = make(float_index);
        set(out, data, labels);
        set(out, name, py::none());
        set(out, cache, py::dict());
        set(out, id, object_type());
        return out;
    }

    py::object series_of(const py::array& values, const py::object& index) const {
        if (!direct)
            return series(pandas_manager(values, index), py::none(), py::none(), py::none(), false, true);
        // From here on the attributes set must match the lists checked against the probe; a change
        // to either needs the same change in the other.
        py::object manager = make(single_block_manager);
        py::list axis;
        axis.append(index);
        set(manager, axes, axis);
        set(manager, blocks, py::make_tuple(numeric_block(values, placement(values.size()), 1)));
        set(manager, refs, py::none());
        set(manager, parent, py::none());
        py::object out = make(series);
        // The flags point back at their Series, so `out` has to exist first. The reference is
        // weak: a strong one would form a cycle, and each Series would wait for the garbage
        // collector instead of being freed with its last reference.
        py::object flag = make(flags);
        set(flag, allows, py::bool_(true));
        set(flag, obj, py::reinterpret_steal<py::object>(PyWeakref_NewRef(out.ptr(), nullptr)));
        set(out, is_copy, py::none());
        set(out, mgr, manager);
        set(out, item_cache, py::dict());
        set(out, attrs, py::dict());
        set(out, flags_name, flag);
        set(out, name, py::none());
        return out;
    }
};

const Internals& internals() {
    // If the constructor throws, the static stays unset and the next call tries again.
    static const Internals* const kInternals = new Internals();
    return *kInternals;
}

// Given no base object, the array copies the values, so the span need not outlive the call.
py::array_t<double> doubles(std::span<const double> values) {
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

}  // namespace

py::object float_indexed_series(std::span<const double> index, std::span<const double> values) {
    const Internals& in = internals();
    return in.series_of(doubles(values), in.float_index_of(doubles(index)));
}

py::object dated_series(std::span<const std::int64_t> stamps, std::span<const double> values) {
    const Internals& in = internals();
    py::array_t<std::int64_t> raw(static_cast<py::ssize_t>(stamps.size()), stamps.data());
    // The view reads the same eight bytes per stamp as datetime64[ns] without converting:
    // 86400000000000 becomes 1970-01-02. The index is made by pandas' own constructor whatever
    // `direct` says; only the Series around it may be assembled here.
    py::object dates = in.datetime_array_new(raw.attr("view")(in.ns_dtype), "dtype"_a = in.ns_dtype);
    return in.series_of(doubles(values), in.datetime_index_new(dates));
}

DatedValues dated_values(py::handle series, const char* name) {
    const Internals& in = internals();
    // Checked before the index is read, since a DataFrame has an `index` too and would get past
    // that line.
    require_series(series, name);
    py::object index = series.attr("index");
    if (!py::isinstance(index, in.datetime_index)) {
        try {
            index = in.datetime_index(index);
        } catch (py::error_already_set& e) {
            // These three errors are taken to mean that the labels are no dates; others, such as a
            // MemoryError, pass on unchanged.
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) &&
                !e.matches(PyExc_OverflowError))
                throw;
            raise_builtin(PyExc_TypeError, std::string("Argument '") + name + "' must be indexed by dates");
        }
    }
    return {ns_stamps(index), as_doubles(series)};
}

}  // namespace norvane::bridge
