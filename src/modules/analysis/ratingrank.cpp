// Sort score of credit-rating and report-bucket labels, memoised: callers
// score every row of a column and sort by it, so the same few labels repeat.
#include <memory>
#include <string>

#include "bridge/bridge.hpp"
#include "core/ratingrank.hpp"
#include "ratingrank_doc.hpp"

namespace nb = norvane::bridge;
namespace rr = norvane::core::ratingrank;
namespace py = pybind11;
namespace doc = ratingrank_doc;
using namespace pybind11::literals;

namespace {

constexpr std::size_t kMemoSize = 128;

py::object credit_sector_score(py::object r) {
    if (!PyUnicode_Check(r.ptr())) {
        // Beside the texts only a missing value (None, NaN, NaT) has a score.
        if (nb::truthy(nb::pd().attr("api").attr("types").attr("is_scalar")(r)) &&
            nb::truthy(nb::pd().attr("isnull")(r)))
            return py::int_(0);
        nb::raise_builtin(PyExc_TypeError,
                          "Argument 'r' must be a text or a missing value (got " + nb::type_name(r) + ")");
    }
    // Code points, not UTF-8: the length counts characters, and a lone
    // surrogate is a character like any other. A subclass of str scores as its text.
    std::unique_ptr<Py_UCS4, decltype(&PyMem_Free)> chars(PyUnicode_AsUCS4Copy(r.ptr()), &PyMem_Free);
    if (!chars) throw py::error_already_set();
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(r.ptr()));
    const std::u32string label(chars.get(), chars.get() + n);
    if (auto reserved = rr::reserved_score(label)) return py::int_(*reserved);
    return py::int_(rr::rating_formula(label));
}

}  // namespace

PYBIND11_MODULE(ratingrank, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    py::object lru_cache = py::module_::import("functools").attr("lru_cache");
    m.attr("lru_cache") = lru_cache;
    m.attr("pd") = nb::pd();

    // The host's own memo: cache_info() and cache_clear(), hashing of the
    // argument, and nothing stored when the scoring fails.
    py::cpp_function score =
        nb::function("credit_sector_score", &credit_sector_score, doc::credit_sector_score, py::scope(m),
                     py::sibling(py::none()), py::arg("r"), py::pos_only());
    m.attr("credit_sector_score") = lru_cache(kMemoSize)(score);
}
