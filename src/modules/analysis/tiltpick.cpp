// Allocation and selection by class (Brinson-Hood-Beebower with the
// interaction inside selection), daily and linked over the period.
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/bridge.hpp"
#include "core/tiltpick.hpp"

namespace nb = norvane::bridge;
namespace tp = norvane::core::tiltpick;
namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// float64 values in whatever memory layout numpy hands them out.
using Values = py::array_t<double>;
using ColumnMajor = py::array_t<double, py::array::f_style | py::array::forcecast>;

template <class T, class A>
norvane::core::Panel<T> grid(A& a) {
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    const auto rows = static_cast<std::size_t>(a.shape(0)), cols = static_cast<std::size_t>(a.shape(1));
    if constexpr (std::is_const_v<T>)
        return {a.data(), rows, cols, a.strides(0) / item, a.strides(1) / item};
    else
        return {a.mutable_data(), rows, cols, a.strides(0) / item, a.strides(1) / item};
}

std::span<const double> view(const nb::DoubleArray& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// A frame's cells as one float64 block, when every column is numeric enough
// that float64 holds it exactly; nothing otherwise, and pandas then computes
// (and reports its own errors).
std::optional<Values> float_block(py::handle frame) {
    if (!py::isinstance(frame, nb::pd().attr("DataFrame"))) return std::nullopt;
    py::object values = frame.attr("to_numpy")();
    if (!nb::equals(values.attr("dtype"), nb::np().attr("dtype")("float64"))) return std::nullopt;
    Values block = Values::ensure(values);
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    if (!block || block.ndim() != 2 || block.strides(0) % item != 0 || block.strides(1) % item != 0)
        return std::nullopt;
    return block;
}

// A linking series' values, when float64 or int64 (exact in a double).
std::optional<nb::DoubleArray> float_series(py::handle series) {
    if (!nb::is_numeric64_series(series)) return std::nullopt;
    return nb::as_doubles(series);
}

py::tuple bhb_by_pandas(const py::object& p_sector_weights, const py::object& p_sector_returns,
                        const py::object& b_sector_weights, const py::object& b_sector_returns,
                        const py::object& portfolio_linking, const py::object& benchmark_linking) {
    // One operation a statement: Python's left-to-right order decides which
    // error a bad operand raises first.
    py::object active = p_sector_weights - b_sector_weights;
    py::object daily_allocation = active * b_sector_returns.attr("mul")(benchmark_linking, "axis"_a = 0);
    py::object p_linked = p_sector_returns.attr("mul")(portfolio_linking, "axis"_a = 0);
    py::object b_linked = b_sector_returns.attr("mul")(benchmark_linking, "axis"_a = 0);
    py::object daily_selection = p_sector_weights * (p_linked - b_linked);
    return py::make_tuple(daily_allocation, daily_selection);
}

// The two daily term frames on the axes of the portfolio's weights, when all
// four frames share those axes and the linking values lie on its dates.
std::optional<py::tuple> bhb_on_common_axes(const py::object& p_sector_weights,
                                            const py::object& p_sector_returns,
                                            const py::object& b_sector_weights,
                                            const py::object& b_sector_returns, const nb::DoubleArray& lp,
                                            const nb::DoubleArray& lb) {
    auto wp = float_block(p_sector_weights), wb = float_block(b_sector_weights);
    auto rp = float_block(p_sector_returns), rb = float_block(b_sector_returns);
    if (!wp || !wb || !rp || !rb) return std::nullopt;
    const auto n_dates = wp->shape(0), n_classes = wp->shape(1);
    for (const Values* a : {&*wb, &*rp, &*rb})
        if (a->shape(0) != n_dates || a->shape(1) != n_classes) return std::nullopt;
    if (lp.size() != n_dates || lb.size() != n_dates) return std::nullopt;

    // Column-major, so that pandas keeps each class's days together.
    ColumnMajor allocation({n_dates, n_classes}), selection({n_dates, n_classes});
    tp::daily_terms(grid<const double>(*wp), grid<const double>(*wb), grid<const double>(*rp),
                    grid<const double>(*rb), view(lp), view(lb), static_cast<std::size_t>(n_classes),
                    grid<double>(allocation), grid<double>(selection));
    py::object frame = nb::pd().attr("DataFrame");
    py::object index = p_sector_weights.attr("index"), columns = p_sector_weights.attr("columns");
    return py::make_tuple(frame(allocation, "index"_a = index, "columns"_a = columns, "copy"_a = false),
                          frame(selection, "index"_a = index, "columns"_a = columns, "copy"_a = false));
}

py::tuple bhb_attribution(py::object p_sector_weights, py::object p_sector_returns,
                          py::object b_sector_weights, py::object b_sector_returns,
                          py::object portfolio_linking, py::object benchmark_linking) {
    // Operands on the same labels need no alignment: pandas would keep the
    // portfolio weights' axes, and so do the native terms.
    auto lp = float_series(portfolio_linking), lb = float_series(benchmark_linking);
    if (lp && lb && py::isinstance(p_sector_weights, nb::pd().attr("DataFrame"))) {
        py::object index = p_sector_weights.attr("index"), columns = p_sector_weights.attr("columns");
        bool same = true;
        for (const py::object* f : {&b_sector_weights, &p_sector_returns, &b_sector_returns})
            same = same && py::isinstance(*f, nb::pd().attr("DataFrame")) &&
                   nb::truthy(index.attr("equals")(f->attr("index"))) &&
                   nb::truthy(columns.attr("equals")(f->attr("columns")));
        for (const py::object* s : {&portfolio_linking, &benchmark_linking})
            same = same && nb::truthy(index.attr("equals")(s->attr("index")));
        if (same) {
            auto terms = bhb_on_common_axes(p_sector_weights, p_sector_returns, b_sector_weights,
                                            b_sector_returns, *lp, *lb);
            if (terms) return *terms;
        }
    }
    return bhb_by_pandas(p_sector_weights, p_sector_returns, b_sector_weights, b_sector_returns,
                         portfolio_linking, benchmark_linking);
}

// Sorted union of two label sets, as sorted(set(a) | set(b)): labels that
// cannot be ordered are refused with the host's TypeError.
py::object sorted_union(const py::object& a, const py::object& b) {
    return nb::builtin("sorted")(py::set(a) | py::set(b));
}

// The union of the weight frames' dates. Two date-time indexes of one type
// merge in pandas without boxing every date; anything else goes through the
// sorted set.
py::object union_of_dates(const py::object& a, const py::object& b) {
    py::object dti = nb::pd().attr("DatetimeIndex");
    if (py::isinstance(a, dti) && py::isinstance(b, dti) && nb::equals(a.attr("dtype"), b.attr("dtype")) &&
        !nb::truthy(a.attr("hasnans")) && !nb::truthy(b.attr("hasnans"))) {
        py::object merged = a.attr("union")(b);
        // union() gives an index equal to its operand back as it is, repeats
        // and order included; the sorted set has neither.
        if (nb::truthy(merged.attr("is_unique"))) {
            if (!nb::truthy(merged.attr("is_monotonic_increasing"))) merged = merged.attr("sort_values")();
            return merged;
        }
    }
    return sorted_union(a, b);
}

// The daily terms of the function's own aligned frames, which it hands over.
// Linking series on unique dates are laid on the grid's dates first: a linking
// date outside the grid only adds rows of missing terms, which the period sums
// skip. The terms overwrite the two return buffers (this call's own) and the
// weights are let go before the sums: at this size fresh memory costs more
// than the arithmetic.
std::pair<py::object, py::object> daily_terms_on_grid(py::object pw, py::object pr, py::object bw,
                                                      py::object br, const py::object& portfolio_linking,
                                                      const py::object& benchmark_linking) {
    if (float_series(portfolio_linking) && float_series(benchmark_linking) &&
        nb::truthy(portfolio_linking.attr("index").attr("is_unique")) &&
        nb::truthy(benchmark_linking.attr("index").attr("is_unique"))) {
        py::object dates = pw.attr("index"), sectors = pw.attr("columns");
        auto lp = float_series(portfolio_linking.attr("reindex")(dates));
        auto lb = float_series(benchmark_linking.attr("reindex")(dates));
        auto wp = float_block(pw), wb = float_block(bw), rp = float_block(pr), rb = float_block(br);
        auto same_shape = [&](const Values& a) {
            return a.shape(0) == wp->shape(0) && a.shape(1) == wp->shape(1);
        };
        const bool laid = lp && lb && wp && wb && rp && rb && rp->writeable() && rb->writeable() &&
                          rp->data() != rb->data() && same_shape(*wb) && same_shape(*rp) && same_shape(*rb) &&
                          lp->size() == wp->shape(0) && lb->size() == wp->shape(0);
        if (laid) {
            tp::daily_terms(grid<const double>(*wp), grid<const double>(*wb), grid<const double>(*rp),
                            grid<const double>(*rb), view(*lp), view(*lb),
                            static_cast<std::size_t>(wp->shape(1)), grid<double>(*rb), grid<double>(*rp));
            wp.reset();
            wb.reset();
            pw = bw = pr = br = py::none();
            py::object frame = nb::pd().attr("DataFrame");
            return {frame(*rb, "index"_a = dates, "columns"_a = sectors, "copy"_a = false),
                    frame(*rp, "index"_a = dates, "columns"_a = sectors, "copy"_a = false)};
        }
    }
    py::tuple terms = bhb_attribution(pw, pr, bw, br, portfolio_linking, benchmark_linking);
    return {terms[0], terms[1]};
}

py::tuple calc_tiltpick_attribution(py::object portfolio_sector_weights, py::object portfolio_sector_returns,
                                    py::object benchmark_sector_weights, py::object benchmark_sector_returns,
                                    py::object portfolio_linking, py::object benchmark_linking) {
    // Only the weight frames decide the classes and the dates.
    py::object sectors =
        sorted_union(portfolio_sector_weights.attr("columns"), benchmark_sector_weights.attr("columns"));
    py::object dates =
        union_of_dates(portfolio_sector_weights.attr("index"), benchmark_sector_weights.attr("index"));

    // A holding carries over the dates without a weight of its own; before
    // the first, and for a class never held, it is 0. The fills work in place
    // on the function's own reindexed frame.
    auto lay_weights = [&](const py::object& w) {
        py::object laid = w.attr("reindex")("index"_a = dates, "columns"_a = sectors);
        laid.attr("ffill")("inplace"_a = true);
        laid.attr("fillna")(0.0, "inplace"_a = true);
        return laid;
    };
    // A return the frame lacks is 0; a missing value it holds stays missing.
    auto lay_returns = [&](const py::object& r) {
        return r.attr("reindex")("index"_a = dates, "columns"_a = sectors, "fill_value"_a = 0);
    };
    py::object p_sector_weights = lay_weights(portfolio_sector_weights);
    py::object b_sector_weights = lay_weights(benchmark_sector_weights);
    py::object p_sector_returns = lay_returns(portfolio_sector_returns);
    py::object b_sector_returns = lay_returns(benchmark_sector_returns);

    py::object p_sector_weight_mean = p_sector_weights.attr("mean")().attr("rename")("portfolio_weight");
    py::object b_sector_weight_mean = b_sector_weights.attr("mean")().attr("rename")("benchmark_weight");
    py::object a_sector_weight_mean =
        (p_sector_weight_mean - b_sector_weight_mean).attr("rename")("active_weight");

    auto [daily_allocation, daily_selection] = daily_terms_on_grid(
        std::move(p_sector_weights), std::move(p_sector_returns), std::move(b_sector_weights),
        std::move(b_sector_returns), portfolio_linking, benchmark_linking);
    py::object allocation =
        daily_allocation.attr("sum")().attr("rename")("allocation").attr("rename_axis")("sector");
    py::object selection =
        daily_selection.attr("sum")().attr("rename")("selection").attr("rename_axis")("sector");
    py::object weights =
        nb::pd()
            .attr("concat")(py::make_tuple(p_sector_weight_mean, b_sector_weight_mean, a_sector_weight_mean),
                            "axis"_a = 1)
            .attr("rename_axis")("sector");
    return py::make_tuple(allocation, selection, weights);
}

}  // namespace

PYBIND11_MODULE(tiltpick, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("pd") = nb::pd();

    m.def("bhb_attribution", &bhb_attribution, py::arg("p_sector_weights"), py::arg("p_sector_returns"),
          py::arg("b_sector_weights"), py::arg("b_sector_returns"), py::arg("portfolio_linking"),
          py::arg("benchmark_linking"));
    m.def("calc_tiltpick_attribution", &calc_tiltpick_attribution, py::arg("portfolio_sector_weights"),
          py::arg("portfolio_sector_returns"), py::arg("benchmark_sector_weights"),
          py::arg("benchmark_sector_returns"), py::arg("portfolio_linking"), py::arg("benchmark_linking"));
}
