#include "bridge/texts.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/modules.hpp"

namespace norvane::bridge {

namespace {

// An exact str's code points as stored: two such strings are equal exactly
// when their kinds and bytes are.
struct TextKey {
    int kind;
    std::string_view bytes;
    bool operator==(const TextKey&) const = default;
};
struct TextKeyHash {
    std::size_t operator()(const TextKey& k) const noexcept {
        return std::hash<std::string_view>{}(k.bytes) ^ static_cast<std::size_t>(k.kind);
    }
};

TextKey key_of(PyObject* text) {
    if (PyUnicode_READY(text) < 0) throw py::error_already_set();
    const auto kind = static_cast<int>(PyUnicode_KIND(text));
    return {kind,
            {static_cast<const char*>(PyUnicode_DATA(text)),
             static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * static_cast<std::size_t>(kind)}};
}

// Distinct texts in the order first met, each with the first object met.
// Rows of one bond or one date often repeat a text: the last one is checked
// before the table.
class Texts {
  public:
    std::int32_t code(PyObject* text) {
        if (text == last_object_) return last_code_;
        const TextKey key = key_of(text);
        if (last_code_ < 0 || !(key == keys_[static_cast<std::size_t>(last_code_)])) {
            auto [at, fresh] = codes_.try_emplace(key, static_cast<std::int32_t>(objects_.size()));
            if (fresh) {
                objects_.push_back(text);
                keys_.push_back(key);
            }
            last_code_ = at->second;
        }
        last_object_ = text;
        return last_code_;
    }
    PyObject* object(std::int32_t code) const { return objects_[static_cast<std::size_t>(code)]; }
    std::size_t size() const { return objects_.size(); }

  private:
    PyObject* last_object_ = nullptr;
    std::int32_t last_code_ = -1;
    std::unordered_map<TextKey, std::int32_t, TextKeyHash> codes_;
    std::vector<PyObject*> objects_;
    std::vector<TextKey> keys_;
};

// Beyond this many distinct texts a column is no column of labels: its
// objects are copied as they are.
constexpr std::size_t kFewTexts = 4096;

// A 1-D object array's element pointers, read in place.
struct ObjectColumn {
    py::array array;
    const char* data = nullptr;
    py::ssize_t size = 0, stride = 0;
    PyObject* operator[](py::ssize_t i) const {
        PyObject* o;
        std::memcpy(&o, data + i * stride, sizeof(o));
        return o;
    }
};

std::optional<ObjectColumn> object_column(py::handle values) {
    if (!py::isinstance<py::array>(values)) return std::nullopt;
    auto array = py::reinterpret_borrow<py::array>(values);
    if (array.dtype().kind() != 'O' || array.ndim() != 1) return std::nullopt;
    ObjectColumn c;
    c.data = static_cast<const char*>(array.data());
    c.size = array.shape(0);
    c.stride = array.strides(0);
    c.array = std::move(array);
    return c;
}

// None or a float NaN: what a column of texts holds where a text is missing.
bool no_text(PyObject* o) {
    return o == Py_None || (PyFloat_CheckExact(o) && std::isnan(PyFloat_AS_DOUBLE(o)));
}

}  // namespace

py::array taken_objects(py::handle values, std::span<const std::int64_t> take, const char* name) {
    const std::optional<ObjectColumn> in = object_column(values);
    if (!in)
        raise_builtin(PyExc_TypeError,
                      std::string("Argument '") + name + "' must be a one-dimensional array of objects");
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(take.size())});
    auto** to = static_cast<PyObject**>(out.mutable_data());
    Texts texts;
    // The objects lie anywhere in memory: each is asked for a few rows ahead.
    constexpr std::size_t kAhead = 64;
    for (std::size_t r = 0; r < take.size(); ++r) {
        if (take[r] < 0 || take[r] >= in->size) throw py::index_error("taken_objects: row out of range");
        if (r + kAhead < take.size() && take[r + kAhead] >= 0 && take[r + kAhead] < in->size)
            __builtin_prefetch((*in)[take[r + kAhead]]);
        PyObject* o = (*in)[take[r]];
        if (PyUnicode_CheckExact(o) && texts.size() < kFewTexts) o = texts.object(texts.code(o));
        Py_INCREF(o);
        to[r] = o;
    }
    return out;
}

bool is_missing(py::handle value) {
    PyObject* o = value.ptr();
    if (PyUnicode_Check(o)) return false;
    if (o == Py_None) return true;
    if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
    return truthy(pd().attr("isna")(value));
}

Factorized factorize_texts(py::handle column) {
    std::optional<ObjectColumn> in;
    if (py::isinstance(column, pd().attr("Series")) && py::isinstance<py::dtype>(column.attr("dtype")))
        in = object_column(column.attr("to_numpy")());
    if (in) {
        Factorized out;
        out.codes.resize(static_cast<std::size_t>(in->size));
        Texts texts;
        bool plain = true;
        for (py::ssize_t i = 0; plain && i < in->size; ++i) {
            PyObject* o = (*in)[i];
            if (PyUnicode_CheckExact(o))
                out.codes[static_cast<std::size_t>(i)] = texts.code(o);
            else if (no_text(o))
                out.codes[static_cast<std::size_t>(i)] = -1;
            else
                plain = false;
        }
        if (plain) {
            py::list uniques;
            for (std::size_t k = 0; k < texts.size(); ++k)
                uniques.append(
                    py::reinterpret_borrow<py::object>(texts.object(static_cast<std::int32_t>(k))));
            out.uniques = uniques;
            return out;
        }
    }
    Factorized f = factorize(column, false);
    f.uniques = py::list(f.uniques);
    return f;
}

bool ascending_texts(const py::list& labels) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!PyUnicode_CheckExact(labels[i].ptr())) return false;
        if (i == 0) continue;
        const int order = PyUnicode_Compare(labels[i - 1].ptr(), labels[i].ptr());
        if (order == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (order >= 0) return false;
    }
    return true;
}

}  // namespace norvane::bridge
