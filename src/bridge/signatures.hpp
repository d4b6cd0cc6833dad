// Signatures of compiled functions for help() and inspect.signature. CPython
// reads a builtin's signature from a docstring that opens with
// "name(params)\n--\n\n"; __doc__ is then the text after that line (None when
// nothing follows). The parameters are written from the same py::arg list the
// function is registered with, so the shown signature and the accepted
// arguments cannot drift apart.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace norvane::bridge {

// "name(p1, p2=default, /, *, k=None)\n--\n\n" followed by `text`.
NORVANE_BRIDGE_API std::string signed_doc(const char* name, const std::vector<std::string>& params,
                                          const std::string& text);
// A default written as the literal CPython's signature parser reads (None,
// bool, int, finite float, str, bytes); anything else is a ValueError naming
// the parameter, at import.
NORVANE_BRIDGE_API std::string default_literal(const char* param, const py::handle& value);

namespace signature_detail {
inline void add(std::vector<std::string>& out, const py::arg_v& a) {
    out.push_back(std::string(a.name) + "=" + default_literal(a.name, a.value));
}
inline void add(std::vector<std::string>& out, const py::arg& a) {
    out.emplace_back(a.name);
}
inline void add(std::vector<std::string>& out, const py::pos_only&) {
    out.emplace_back("/");
}
inline void add(std::vector<std::string>& out, const py::kw_only&) {
    out.emplace_back("*");
}
// py::name, py::scope, py::sibling and the like are not parameters.
template <class T>
void add(std::vector<std::string>&, const T&) {}

// pybind11 hands None to a `const char*` parameter as a null pointer: a bound
// function takes its texts as py::object and checks them (require_given_text).
template <class T>
constexpr bool raw_text = std::is_pointer_v<std::decay_t<T>>&&
    std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>, char>;
template <class Sig>
struct takes_raw_text : std::false_type {};
template <class R, class... A>
struct takes_raw_text<R(A...)> : std::bool_constant<(raw_text<A> || ...)> {};
template <class F>
constexpr bool bound_raw_text =
    takes_raw_text<py::detail::function_signature_t<std::remove_reference_t<F>>>::value;
}  // namespace signature_detail

// The signed docstring of a function registered under `name` with `extra`.
template <class... Extra>
std::string signed_doc_of(const char* name, const std::string& text, const Extra&... extra) {
    std::vector<std::string> params;
    (signature_detail::add(params, extra), ...);
    return signed_doc(name, params, text);
}

// m.def(name, f, extra...) with the signed docstring; "" as `text` shows the
// signature alone.
template <class F, class... Extra>
void def(py::module_& m, const char* name, F&& f, const std::string& text, const Extra&... extra) {
    static_assert(!signature_detail::bound_raw_text<F>,
                  "a text bound as const char* reads None as a null pointer");
    py::options options;
    options.disable_function_signatures();  // pybind11's own signature line would hide the marker
    options.enable_user_defined_docstrings();
    const std::string doc = signed_doc_of(name, text, extra...);
    m.def(name, std::forward<F>(f), extra..., doc.c_str());
}

// A function object with the signed docstring, for what is not set by m.def:
// an lru_cache's wrapped function, a method of a class built with type(), a
// closure. `name` is its __name__; a method bound as __init__ passes "" (a
// compiled function named __init__ would be taken for a constructor).
template <class F, class... Extra>
py::cpp_function function(const char* name, F&& f, const std::string& text, const Extra&... extra) {
    static_assert(!signature_detail::bound_raw_text<F>,
                  "a text bound as const char* reads None as a null pointer");
    py::options options;
    options.disable_function_signatures();
    options.enable_user_defined_docstrings();
    const std::string doc = signed_doc_of(name, text, extra...);
    return py::cpp_function(std::forward<F>(f), py::name(name), extra..., doc.c_str());
}

}  // namespace norvane::bridge
