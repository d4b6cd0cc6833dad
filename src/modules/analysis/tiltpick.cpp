// Allocation and selection by class (Brinson-Hood-Beebower with the
// interaction inside selection), daily and linked over the period.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/bridge.hpp"
#include "core/tiltpick.hpp"
#include "tiltpick_doc.hpp"

namespace nb = norvane::bridge;
namespace tp = norvane::core::tiltpick;
namespace py = pybind11;
namespace doc = tiltpick_doc;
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

// The six arguments' names, as a caller sees them in an error.
constexpr const char* kWeightsP = "p_sector_weights";
constexpr const char* kReturnsP = "p_sector_returns";
constexpr const char* kWeightsB = "b_sector_weights";
constexpr const char* kReturnsB = "b_sector_returns";
constexpr const char* kLinkingP = "portfolio_linking";
constexpr const char* kLinkingB = "benchmark_linking";

// A frame's cells as float64 in the layout numpy hands them out: a float64
// frame without a copy, other numbers converted (TypeError naming `name` for
// anything that is no number).
Values float_block(py::handle frame, const char* name) {
    nb::require_frame_of_numbers(frame, name);
    py::object values = frame.attr("to_numpy")();
    if (nb::equals(values.attr("dtype"), nb::np().attr("dtype")("float64"))) {
        Values block = Values::ensure(values);
        constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
        if (block && block.ndim() == 2 && block.strides(0) % item == 0 && block.strides(1) % item == 0)
            return block;
    }
    return Values(nb::frame_numbers(frame, name));
}

// pandas' alignment of two operands' axes: the first as it is when the two are
// equal, their outer join otherwise.
py::object joined(const py::object& a, const py::object& b) {
    if (nb::truthy(a.attr("equals")(b))) return a;
    return a.attr("join")(b, "how"_a = "outer");
}

struct Axes {
    py::object rows, columns;
    bool operator==(const Axes& o) const {
        return nb::truthy(rows.attr("equals")(o.rows)) && nb::truthy(columns.attr("equals")(o.columns));
    }
};

// The operands of one day's terms, laid on common axes.
struct Operands {
    py::object pw, pr, bw, br, lp, lb;
};

// `axis` of the operand `name` on `target`: a reindex only where they differ,
// and labels repeated there cannot be matched to the other operands' labels.
py::object aligned_axis(const py::object& operand, const char* axis, const py::object& target,
                        const char* name, const char* what) {
    py::object labels = operand.attr(axis);
    if (nb::truthy(labels.attr("equals")(target))) return operand;
    nb::require(nb::truthy(labels.attr("is_unique")), PyExc_ValueError,
                std::string("Argument '") + name + "' has repeated " + what +
                    " and cannot be aligned with the other arguments");
    return operand.attr("reindex")(py::arg(axis) = target);
}

py::object laid_frame(const py::object& f, const Axes& on, const char* name) {
    return aligned_axis(aligned_axis(f, "index", on.rows, name, "dates"), "columns", on.columns, name,
                        "classes");
}

py::object laid_series(const py::object& s, const Axes& on, const char* name) {
    return aligned_axis(s, "index", on.rows, name, "dates");
}

// The two daily term frames over `on`, from operands already laid on it.
py::tuple terms_on(const Operands& x, const Axes& on) {
    Values wp = float_block(x.pw, kWeightsP), wb = float_block(x.bw, kWeightsB);
    Values rp = float_block(x.pr, kReturnsP), rb = float_block(x.br, kReturnsB);
    const nb::DoubleArray lp = nb::series_numbers(x.lp, kLinkingP), lb = nb::series_numbers(x.lb, kLinkingB);
    const auto n_dates = static_cast<py::ssize_t>(py::len(on.rows));
    const auto n_classes = static_cast<py::ssize_t>(py::len(on.columns));
    // Column-major, so that pandas keeps each class's days together.
    ColumnMajor allocation({n_dates, n_classes}), selection({n_dates, n_classes});
    tp::daily_terms(grid<const double>(wp), grid<const double>(wb), grid<const double>(rp),
                    grid<const double>(rb), nb::view(lp), nb::view(lb), static_cast<std::size_t>(n_classes),
                    grid<double>(allocation), grid<double>(selection));
    py::object frame = nb::pd().attr("DataFrame");
    return py::make_tuple(frame(allocation, "index"_a = on.rows, "columns"_a = on.columns, "copy"_a = false),
                          frame(selection, "index"_a = on.rows, "columns"_a = on.columns, "copy"_a = false));
}

Operands laid(const Operands& x, const Axes& on) {
    return {laid_frame(x.pw, on, kWeightsP),  laid_frame(x.pr, on, kReturnsP),
            laid_frame(x.bw, on, kWeightsB),  laid_frame(x.br, on, kReturnsB),
            laid_series(x.lp, on, kLinkingP), laid_series(x.lb, on, kLinkingB)};
}

// Frames and linking series of numbers. A missing value is read as the
// formulas read it (a missing term, which the period sums skip); an infinite
// one is no number and is refused.
void read_operands(std::initializer_list<py::object*> frames, std::initializer_list<const char*> names,
                   py::object& portfolio_linking, py::object& benchmark_linking) {
    auto name = names.begin();
    for (const py::object* f : frames) nb::require_frame_of_numbers(*f, *name++);
    nb::require_series_of_numbers(portfolio_linking, kLinkingP);
    nb::require_series_of_numbers(benchmark_linking, kLinkingB);
    name = names.begin();
    for (py::object* f : frames) *f = nb::require_numbers(*f, *name++, nb::NaN::kept);
    portfolio_linking = nb::require_numbers(portfolio_linking, kLinkingP, nb::NaN::kept);
    benchmark_linking = nb::require_numbers(benchmark_linking, kLinkingB, nb::NaN::kept);
}

py::tuple bhb_attribution(py::object p_sector_weights, py::object p_sector_returns,
                          py::object b_sector_weights, py::object b_sector_returns,
                          py::object portfolio_linking, py::object benchmark_linking) {
    const nb::Door door("bhb_attribution");
    if (door.reads())
        read_operands({&p_sector_weights, &p_sector_returns, &b_sector_weights, &b_sector_returns},
                      {kWeightsP, kReturnsP, kWeightsB, kReturnsB}, portfolio_linking, benchmark_linking);
    const Operands x{p_sector_weights, p_sector_returns,  b_sector_weights,
                     b_sector_returns, portfolio_linking, benchmark_linking};
    auto rows = [](const py::object& o) { return py::object(o.attr("index")); };
    auto cols = [](const py::object& o) { return py::object(o.attr("columns")); };

    // Each effect covers the labels pandas' own arithmetic would give it, step
    // by step: (wp - wb) * (rb * Lb), and wp * (rp * Lp - rb * Lb).
    const py::object b_linked_rows = joined(rows(x.br), rows(x.lb));
    const Axes allocation{joined(joined(rows(x.pw), rows(x.bw)), b_linked_rows),
                          joined(joined(cols(x.pw), cols(x.bw)), cols(x.br))};
    const Axes selection{joined(rows(x.pw), joined(joined(rows(x.pr), rows(x.lp)), b_linked_rows)),
                         joined(cols(x.pw), joined(cols(x.pr), cols(x.br)))};
    py::tuple terms = terms_on(laid(x, allocation), allocation);
    if (allocation == selection) return terms;
    return py::make_tuple(terms[0], terms_on(laid(x, selection), selection)[1]);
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
    nb::require_series_of_numbers(portfolio_linking, kLinkingP);
    nb::require_series_of_numbers(benchmark_linking, kLinkingB);
    if (nb::truthy(portfolio_linking.attr("index").attr("is_unique")) &&
        nb::truthy(benchmark_linking.attr("index").attr("is_unique"))) {
        py::object dates = pw.attr("index"), sectors = pw.attr("columns");
        const nb::DoubleArray lp = nb::series_numbers(portfolio_linking.attr("reindex")(dates), kLinkingP);
        const nb::DoubleArray lb = nb::series_numbers(benchmark_linking.attr("reindex")(dates), kLinkingB);
        std::optional<Values> wp = float_block(pw, kWeightsP), wb = float_block(bw, kWeightsB);
        Values rp = float_block(pr, kReturnsP), rb = float_block(br, kReturnsB);
        auto same_shape = [&](const Values& a) {
            return a.shape(0) == wp->shape(0) && a.shape(1) == wp->shape(1);
        };
        const bool laid = rp.writeable() && rb.writeable() && rp.data() != rb.data() && same_shape(*wb) &&
                          same_shape(rp) && same_shape(rb) && lp.size() == wp->shape(0) &&
                          lb.size() == wp->shape(0);
        if (laid) {
            tp::daily_terms(grid<const double>(*wp), grid<const double>(*wb), grid<const double>(rp),
                            grid<const double>(rb), nb::view(lp), nb::view(lb),
                            static_cast<std::size_t>(wp->shape(1)), grid<double>(rb), grid<double>(rp));
            wp.reset();
            wb.reset();
            pw = bw = pr = br = py::none();
            py::object frame = nb::pd().attr("DataFrame");
            return {frame(rb, "index"_a = dates, "columns"_a = sectors, "copy"_a = false),
                    frame(rp, "index"_a = dates, "columns"_a = sectors, "copy"_a = false)};
        }
    }
    py::tuple terms = bhb_attribution(pw, pr, bw, br, portfolio_linking, benchmark_linking);
    return {terms[0], terms[1]};
}

py::tuple calc_tiltpick_attribution(py::object portfolio_sector_weights, py::object portfolio_sector_returns,
                                    py::object benchmark_sector_weights, py::object benchmark_sector_returns,
                                    py::object portfolio_linking, py::object benchmark_linking) {
    const nb::Door door("calc_tiltpick_attribution");
    if (door.reads())
        read_operands({&portfolio_sector_weights, &portfolio_sector_returns, &benchmark_sector_weights,
                       &benchmark_sector_returns},
                      {"portfolio_sector_weights", "portfolio_sector_returns", "benchmark_sector_weights",
                       "benchmark_sector_returns"},
                      portfolio_linking, benchmark_linking);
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
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();

    nb::def(m, "bhb_attribution", &bhb_attribution, doc::bhb_attribution, py::arg("p_sector_weights"),
            py::arg("p_sector_returns"), py::arg("b_sector_weights"), py::arg("b_sector_returns"),
            py::arg("portfolio_linking"), py::arg("benchmark_linking"));
    nb::def(m, "calc_tiltpick_attribution", &calc_tiltpick_attribution, doc::calc_tiltpick_attribution,
            py::arg("portfolio_sector_weights"), py::arg("portfolio_sector_returns"),
            py::arg("benchmark_sector_weights"), py::arg("benchmark_sector_returns"),
            py::arg("portfolio_linking"), py::arg("benchmark_linking"));
}
