// Brinson attribution by industry (or any class of a classification standard)
// over a period: linked allocation and selection per class, with the share of
// the tracking risk that each carries.
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/alignment.hpp"
#include "bridge/bridge.hpp"
#include "brinson_doc.hpp"
#include "core/attribution/class_grid.hpp"
#include "core/attribution/holding.hpp"
#include "core/attribution/tracking_risk.hpp"
#include "core/panel.hpp"

namespace nb = norvane::bridge;
namespace at = norvane::core::attribution;
using norvane::core::Panel;
namespace py = pybind11;
namespace doc = brinson_doc;
using namespace pybind11::literals;

namespace {

// Raw string, so its line breaks and indentation reach the Python docstring as written; the module
// definition joins it with the text from brinson_doc.hpp.
constexpr const char* brinson_attribution_doc = R"(
    Brinson归因（BHB，无交互项），收益与风险两方面

    :param p_industry_weight: 组合行业权重
    :param p_industry_returns: 组合行业收益率
    :param b_industry_weight: 基准行业权重
    :param b_industry_returns: 基准行业收益率
    :param portfolio_linking: 组合连接系数，None时由组合持仓收益率计算
    :param benchmark_linking: 基准连接系数，None时由基准持仓收益率计算
    :return: dict
        allocation: 配置收益
        selection: 选股收益
        p_industry_weight: 组合平均行业权重
        b_industry_weight: 基准平均行业权重
        allocation_risk: 配置风险
        selection_risk: 选股风险
    )";

// Name under which linking_coef and bhb_attribution are looked up during a call. It must stay
// equal to the path this module is imported by, since the module body hangs both functions on
// itself.
constexpr const char* kModule = "norvane.analysis.brinson.brinson";

// Coefficients on the analysis dates: a date the series lacks has none, and
// its terms drop out of the period sums.
py::object linking_on_dates(const py::object& linking, const py::object& dates, const char* name) {
    // An index equal to the grid's dates, in the same order, returns the caller's series
    // untouched. Otherwise reindex lays it out: with coefficients on days 1, 2 and 4 and a grid of
    // days 1 to 3, day 4 is dropped and day 3 becomes NaN.
    py::object index = linking.attr("index");
    if (nb::truthy(index.attr("equals")(dates))) return linking;
    // pandas cannot reindex from an index with repeated labels, so a repeat is refused first, with
    // an error that names the argument.
    nb::require(nb::truthy(index.attr("is_unique")), PyExc_ValueError,
                std::string("Argument '") + name + "' holds a date twice");
    return linking.attr("reindex")(dates);
}

// Quotes at most three labels by their Python repr, so that text '1' and number 1 look different
// in a message; a fourth or later label shows only as "...".
std::string some_labels(const py::list& labels) {
    std::string text;
    for (std::size_t i = 0; i < labels.size() && i < 3; ++i)
        text += (i ? ", " : "") + std::string(py::repr(labels[i]));
    return labels.size() > 3 ? text + ", ..." : text;
}

// A class one side holds and the other lacks is weighed at 0 there, which is
// right for a class the benchmark leaves out but not for one named in other
// words: a class that nearly matches one of the other side's, or two sides'
// classes that share none, are told.
void warn_unmatched_classes(const py::object& p_classes, const py::object& b_classes) {
    // The lists keep the column order for the walk and the messages, while the sets give quick
    // exact lookup.
    const py::list p(p_classes), b(b_classes);
    const py::set p_set(p_classes), b_set(b_classes);
    bool shared = false;
    py::set told;  // (portfolio class, benchmark class) pairs
    // Two mirrored passes, portfolio classes against the benchmark's and then the reverse. The
    // flag p_side lets both build the pair in the same order, portfolio class first.
    for (auto [own, other, other_set, name, other_name, p_side] :
         {std::tuple{&p, &b, &b_set, "p_industry_weight", "b_industry_weight", true},
          std::tuple{&b, &p, &p_set, "b_industry_weight", "p_industry_weight", false}})
        for (py::handle label : *own) {
            // The match is exact: labels differing by one space count as two classes.
            if (other_set->contains(label)) {
                shared = true;
                continue;
            }
            py::object near = nb::near_label(label, *other);
            // A class with no near neighbour is passed over in silence, as it may simply be held
            // by one side.
            if (near.is_none()) continue;
            py::tuple pair = p_side ? py::make_tuple(label, near) : py::make_tuple(near, label);
            // If the first pass told of ('Bank', 'Banks') and the second meets 'Banks' with 'Bank'
            // as its near label, it builds the same tuple and stays quiet.
            if (told.contains(pair)) continue;
            told.add(pair);
            nb::warn_data(std::string("brinson_attribution: argument '") + name + "': the class " +
                          std::string(py::repr(label)) + " matches no class of '" + other_name + "'" +
                          nb::near_label_note(label, *other) + "; each side is weighed at 0 in the other's");
        }
    // Speaks only when the nearer warnings had nothing to say, and not when a side has no classes
    // at all, where sharing none means nothing.
    if (!shared && py::len(told) == 0 && p.size() > 0 && b.size() > 0)
        nb::warn_data(std::string("brinson_attribution: argument 'p_industry_weight': its classes (") +
                      some_labels(p) + ") share none with those of 'b_industry_weight' (" + some_labels(b) +
                      "): each side is weighed at 0 in every class of the other; give both sides "
                      "the classes of one classification, in the same words");
}

// A daily term frame's cells on the grid of dates and classes.
std::vector<double> terms_on_grid(py::object terms, const py::object& dates, const py::object& sectors,
                                  const char* name) {
    // Index equality counts order as well as labels, so columns [B, A] on a grid of [A, B] are
    // laid out again. The flat array is later read by position, and a wrong order would credit one
    // class with another's terms. Cells the frame lacks become NaN.
    if (!nb::truthy(terms.attr("index").attr("equals")(dates)) ||
        !nb::truthy(terms.attr("columns").attr("equals")(sectors)))
        terms = terms.attr("reindex")("index"_a = dates, "columns"_a = sectors);
    return nb::owned_cells(terms, name);
}

py::dict brinson_attribution(py::object p_industry_weight, py::object p_industry_returns,
                             py::object b_industry_weight, py::object b_industry_returns,
                             py::object portfolio_linking, py::object benchmark_linking) {
    const nb::Door door("brinson_attribution");
    // Holds pointers to the parameters, so assigning through them below replaces the parameters
    // themselves. The order matters: entries 0 and 2 are the weights, the first four are frames
    // and the last two are linking series.
    const std::pair<py::object*, const char*> arguments[] = {
        {&p_industry_weight, "p_industry_weight"}, {&p_industry_returns, "p_industry_returns"},
        {&b_industry_weight, "b_industry_weight"}, {&b_industry_returns, "b_industry_returns"},
        {&portfolio_linking, "portfolio_linking"}, {&benchmark_linking, "benchmark_linking"}};
    if (door.reads()) {
        portfolio_linking = nb::require_numbers(portfolio_linking, "portfolio_linking");
        benchmark_linking = nb::require_numbers(benchmark_linking, "benchmark_linking");
        for (auto [frame, name] : {arguments[0], arguments[2]})
            if (!py::isinstance(*frame, nb::pd().attr("DataFrame")))
                nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                                       "' must be a DataFrame, got " + nb::type_name(*frame));
        // Texts of numbers are refused, not read as the numbers they spell; a
        // missing weight is carried and a missing return refused where held,
        // below; an infinite one is no number.
        for (auto [frame, name] : std::span(arguments).first(4)) {
            nb::require_frame_of_numbers(*frame, name);
            *frame = nb::require_numbers(*frame, name, nb::NaN::kept);
        }
        // None passes, because further down it asks for coefficients derived from the holding
        // returns.
        for (auto [linking, name] : std::span(arguments).last(2))
            if (!linking->is_none() && !py::isinstance(*linking, nb::pd().attr("Series")))
                nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                                       "' must be None or a Series, got " +
                                                       nb::type_name(*linking));
        // Laid on the sorted union of their dates: each date once, in any order.
        for (auto [value, name] : arguments) *value = nb::read_dated(*value, name, nb::Days::once);
    }
    // Only the weight frames decide the classes and the dates.
    // Each side's classes keep the name of its frame's columns.
    py::object sectors = nb::pd().attr("Index")(
        nb::sorted_label_union(p_industry_weight.attr("columns"), b_industry_weight.attr("columns")),
        "name"_a = p_industry_weight.attr("columns").attr("name"));
    // Dates are a union, as the classes are: a date found in only one weight frame still gets a
    // row for both sides.
    py::object dates =
        nb::sorted_date_union(p_industry_weight.attr("index"), b_industry_weight.attr("index"));
    // Every array below is sized by these two counts. Portfolio classes A, B and benchmark classes
    // B, C over 4 dates give 3 classes and 12 cells, with class s of date d at d * 3 + s.
    const std::size_t n_dates = py::len(dates), n_sectors = py::len(sectors);
    // A view that owns nothing: the vector must outlive it and hold n_dates * n_sectors cells.
    auto panel = [&](const std::vector<double>& cells) {
        return Panel<const double>::row_major(cells.data(), n_dates, n_sectors);
    };
    // Writable twin of the view above, needed because the returns are changed in place later on.
    auto mutable_panel = [&](std::vector<double>& cells) {
        return Panel<double>::row_major(cells.data(), n_dates, n_sectors);
    };

    const std::vector<double> wp = nb::laid_weights(p_industry_weight, dates, sectors, "p_industry_weight");
    const std::vector<double> wb = nb::laid_weights(b_industry_weight, dates, sectors, "b_industry_weight");
    // Left non-const, unlike the weights, since substitute_unheld_returns writes into both return
    // arrays.
    std::vector<double> rp =
        nb::owned_cells(nb::laid_returns(p_industry_returns, dates, sectors), "p_industry_returns");
    std::vector<double> rb =
        nb::owned_cells(nb::laid_returns(b_industry_returns, dates, sectors), "b_industry_returns");
    // A missing weight carries the class's weight of the date before; a missing return is refused where held.
    nb::require_held_returns(wp, rp, dates, sectors, "p_industry_returns");
    nb::require_held_returns(wb, rb, dates, sectors, "b_industry_returns");
    // These checks look at the argument frames, not at the arrays laid on the grid.
    const nb::InputChecks checks("brinson_attribution");
    checks.weights(p_industry_weight, "p_industry_weight");
    checks.weights(b_industry_weight, "b_industry_weight");
    checks.returns(p_industry_returns, "p_industry_returns");
    checks.returns(b_industry_returns, "b_industry_returns");
    if (door.reads())
        warn_unmatched_classes(p_industry_weight.attr("columns"), b_industry_weight.attr("columns"));

    std::vector<double> p_weight_mean(n_sectors), b_weight_mean(n_sectors);
    at::column_means(panel(wp), p_weight_mean);
    at::column_means(panel(wb), b_weight_mean);

    // Each side is linked on its own holding return.
    std::vector<double> h_p(n_dates), h_b(n_dates);
    // Must run before substitute_unheld_returns, so that each side's return comes from its own
    // class returns and not from substituted ones.
    at::holding_returns(panel(wp), panel(rp), h_p);
    at::holding_returns(panel(wb), panel(rb), h_b);
    // Passes linking_coef the side's holding returns together with a series of zeros on the same
    // dates, in place of a second return series.
    auto derived = [&](const std::vector<double>& holding) {
        py::object zeros = nb::pd().attr("Series")(0.0, "index"_a = dates, "dtype"_a = "float64");
        return nb::module_attr(kModule, "linking_coef")(nb::series(holding, dates), zeros);
    };
    // Both branches end on the grid's dates: derived coefficients are built from series indexed by
    // them, given ones are aligned to them.
    portfolio_linking = portfolio_linking.is_none()
                            ? derived(h_p)
                            : linking_on_dates(portfolio_linking, dates, "portfolio_linking");
    benchmark_linking = benchmark_linking.is_none()
                            ? derived(h_b)
                            : linking_on_dates(benchmark_linking, dates, "benchmark_linking");

    // Overwrites rp and rb, so it stays after the held-return checks and the holding returns, and
    // before the frames handed to bhb_attribution.
    at::substitute_unheld_returns(panel(wp), panel(wb), mutable_panel(rp), mutable_panel(rb));
    py::tuple daily = nb::module_attr(kModule, "bhb_attribution")(
        nb::frame(wp, dates, sectors), nb::frame(rp, dates, sectors), nb::frame(wb, dates, sectors),
        nb::frame(rb, dates, sectors), portfolio_linking, benchmark_linking);
    // The result is read by position: element 0 is allocation, element 1 is selection.
    const std::vector<double> daily_allocation = terms_on_grid(daily[0], dates, sectors, "daily_allocation");
    const std::vector<double> daily_selection = terms_on_grid(daily[1], dates, sectors, "daily_selection");
    std::vector<double> allocation(n_sectors), selection(n_sectors);
    // Plain sums over the dates give the period figures, since the linking coefficients already
    // went into bhb_attribution.
    at::column_sums(panel(daily_allocation), allocation);
    at::column_sums(panel(daily_selection), selection);

    // Taken from the unlinked holding returns: 0.012 against 0.010 gives 0.002 for that date.
    std::vector<double> active_return(n_dates);
    for (std::size_t d = 0; d < n_dates; ++d) active_return[d] = h_p[d] - h_b[d];
    const double risk = at::sample_std(active_return);
    std::vector<double> allocation_risk(n_sectors), selection_risk(n_sectors);
    // Both calls get the same active returns and the same risk figure, so allocation and selection
    // shares are measured against one total.
    at::risk_shares(active_return, risk, panel(daily_allocation), allocation_risk);
    at::risk_shares(active_return, risk, panel(daily_selection), selection_risk);

    py::dict result;
    result["allocation"] = nb::series(allocation, sectors);
    result["selection"] = nb::series(selection, sectors);
    result["p_industry_weight"] = nb::series(p_weight_mean, sectors);
    // The shared class index carries the name of the portfolio's columns. Index.rename returns a
    // new index, so this series takes the benchmark's name and the others keep theirs.
    result["b_industry_weight"] =
        nb::series(b_weight_mean, sectors.attr("rename")(b_industry_weight.attr("columns").attr("name")));
    result["allocation_risk"] = nb::series(allocation_risk, sectors);
    result["selection_risk"] = nb::series(selection_risk, sectors);
    return result;
}

}  // namespace

PYBIND11_MODULE(brinson, m) {
    // The setting lasts as long as this object lives, so it has to be in scope when the function
    // is defined below; it keeps pybind11 from adding its own signature line to the docstring.
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    m.attr("pd") = nb::pd();
    // Imported while the module loads, so a failure here stops the import instead of a later call.
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    m.attr("bhb_attribution") = py::module_::import("norvane.analysis.tiltpick").attr("bhb_attribution");

    // The four frames are required; the linking series default to None, which selects the derived
    // coefficients.
    nb::def(m, "brinson_attribution", &brinson_attribution,
            std::string(brinson_attribution_doc) + doc::brinson_attribution, py::arg("p_industry_weight"),
            py::arg("p_industry_returns"), py::arg("b_industry_weight"), py::arg("b_industry_returns"),
            py::arg("portfolio_linking") = py::none(), py::arg("benchmark_linking") = py::none());
}
