/*
 * Finds the candidate a failed label most likely meant and words it as a hint for an error
 * message. One search serves both the bare result and the note. The note about unknown ids first
 * asks the client's exchange and bond records, and adds a hint only for ids found in neither.
 */
#include "bridge/unmatched.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "bridge/doors.hpp"
#include "bridge/modules.hpp"
#include "core/text/near_label.hpp"

namespace norvane::bridge {

namespace {

// The view points into the UTF-8 text that Python caches inside the str, so it is valid only while
// that str lives.
std::optional<std::string_view> text_of(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();  // a lone surrogate names nothing near
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

struct Found {
    py::object candidate;
    const char* how;
};

std::optional<Found> find(py::handle label, py::handle candidates) {
    auto own = text_of(label);
    if (!own) return std::nullopt;
    py::list items(py::reinterpret_borrow<py::object>(candidates));
    std::vector<std::string_view> texts;
    // Items that are no text are skipped, so `at` leads back from a place in `texts` to one in
    // `items`: for [3, "A"], `texts` is ["A"] and `at` is [1].
    std::vector<std::size_t> at;
    texts.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (auto t = text_of(items[i])) {
            texts.push_back(*t);
            at.push_back(i);
        }
    auto near = core::text::near_label(*own, texts);
    if (!near) return std::nullopt;
    return Found{items[at[near->index]], near->how};
}

}  // namespace

py::object near_label(py::handle label, py::handle candidates) {
    auto found = find(label, candidates);
    return found ? found->candidate : py::none();
}

std::string near_label_note(py::handle label, py::handle candidates) {
    auto found = find(label, candidates);
    if (!found) return "";
    return " (did you mean " + py::cast<std::string>(py::repr(found->candidate)) + "? it differs in " +
           found->how + ")";
}

std::string near_known_id_note(py::handle label) {
    return near_label_note(label, ask("all_instruments")[py::str("order_book_id")].attr("tolist")());
}

std::string unknown_ids_note(py::handle ids) {
    constexpr std::size_t kNamed = 5;
    py::list asked;
    // A lone str is wrapped, since iterating over it would yield its characters as ids.
    if (PyUnicode_Check(ids.ptr()))
        asked.append(ids);
    else if (py::isinstance<py::iterable>(ids))
        asked = py::list(py::reinterpret_borrow<py::object>(ids));
    std::string note;
    std::size_t named = 0;
    for (py::handle id : asked) {
        if (!PyUnicode_Check(id.ptr())) continue;
        if (!ask("instruments", id).is_none() || !ask("bond.instruments", id).is_none()) continue;
        // A sixth unknown id is not named: it only adds the dots and ends the lookups.
        if (named == kNamed) {
            note += ", ...";
            break;
        }
        note += std::string(named == 0 ? "" : "; ") + py::cast<std::string>(py::repr(id)) +
                " is no id the client knows" + near_known_id_note(id);
        ++named;
    }
    return note;
}

}  // namespace norvane::bridge
