/*
 * Walks a BSON document element by element over the caller's bytes, without copying them, and uses
 * that walk to look for repeated keys. Elements strips the document's size and end byte; each call
 * of next then takes a type byte, a zero-ended key and a value measured by value_size, and moves
 * past them. Keys and values are views into the document, so its bytes must outlive them. The
 * readers of Element check neither type nor length, so the type has to be tested first.
 */
#include "core/bson.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace norvane::core::bson {

static_assert(std::endian::native == std::endian::little, "BSON is little-endian, as is this reading");

namespace {

std::int32_t int32_at(const std::uint8_t* p) {
    // Copied rather than read through a cast pointer, since values in a document start at any
    // alignment.
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The size of a value of `type` at the start of `bytes`, none for a value
// that does not fit or a type of unknown size.
std::optional<std::size_t> value_size(std::uint8_t type, std::span<const std::uint8_t> bytes) {
    std::size_t size = 0;
    switch (type) {
        case kNull:
            return 0;
        case kBool:
            size = 1;
            break;
        case kInt32:
            size = 4;
            break;
        case kDouble:
        case kDateTime:
        case kInt64:
        case 0x11:  // timestamp
            size = 8;
            break;
        case 0x07:  // object id
            size = 12;
            break;
        case 0x13:  // decimal128
            size = 16;
            break;
        case kString: {
            if (bytes.size() < 4) return std::nullopt;
            const std::int32_t n = int32_at(bytes.data());
            // The length counts the text and its closing zero but not its own four bytes: "ab"
            // stores 3, its zero is at index 6 and the value takes 7 bytes. Testing n < 1 first
            // keeps a negative length from turning huge in the cast.
            if (n < 1 || static_cast<std::size_t>(n) > bytes.size() - 4 ||
                bytes[3 + static_cast<std::size_t>(n)] != 0)
                return std::nullopt;
            return 4 + static_cast<std::size_t>(n);
        }
        case kDocument:
        case kArray: {
            if (bytes.size() < 5) return std::nullopt;
            const std::int32_t n = int32_at(bytes.data());
            // Unlike a string's, this length covers the whole value, so 5 (four size bytes and the
            // end) is an empty document.
            if (n < 5 || static_cast<std::size_t>(n) > bytes.size() ||
                bytes[static_cast<std::size_t>(n) - 1] != 0)
                return std::nullopt;
            return static_cast<std::size_t>(n);
        }
        default:
            return std::nullopt;
    }
    if (bytes.size() < size) return std::nullopt;
    return size;
}

}  // namespace

double Element::number() const {
    double v;
    std::memcpy(&v, value.data(), sizeof v);
    return v;
}

std::int64_t Element::int64() const {
    std::int64_t v;
    std::memcpy(&v, value.data(), sizeof v);
    return v;
}

std::string_view Element::text() const {
    // Skips the four length bytes and drops the closing zero; value_size accepts no string under 5
    // bytes, so the size cannot wrap.
    return {reinterpret_cast<const char*>(value.data()) + 4, value.size() - 5};
}

Elements::Elements(std::span<const std::uint8_t> document) {
    // The stored size must match the span exactly, so surplus bytes after the document are a fault
    // too.
    if (document.size() < 5 || int32_at(document.data()) != static_cast<std::int32_t>(document.size()) ||
        document.back() != 0) {
        ok_ = false;
        return;
    }
    rest_ = document.subspan(4, document.size() - 5);
}

bool Elements::next(Element& element) {
    // The end of the document leaves ok() true, so a caller tells it from a fault by asking ok()
    // after the loop.
    if (!ok_ || rest_.empty()) return false;
    element.type = rest_[0];
    const void* end = std::memchr(rest_.data() + 1, 0, rest_.size() - 1);
    if (end == nullptr) return fail();
    const auto key_size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - rest_.data() - 1);
    element.key = {reinterpret_cast<const char*>(rest_.data()) + 1, key_size};
    // The 2 stands for the type byte and the zero that ends the key.
    const std::span<const std::uint8_t> after = rest_.subspan(key_size + 2);
    const std::optional<std::size_t> size = value_size(element.type, after);
    if (!size) return fail();
    element.value = after.first(*size);
    rest_ = after.subspan(*size);
    return true;
}

std::optional<RepeatedKey> first_repeated_key(std::span<const std::uint8_t> document) {
    struct Pending {
        std::span<const std::uint8_t> bytes;
        std::string_view field;  // the top-level field it lies in
        bool top, array;
    };
    // A stack rather than recursion: nesting as deep as the bytes allow costs no call depth.
    std::vector<Pending> pending{{document, {}, true, false}};
    std::vector<std::string_view> keys;
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        keys.clear();
        Elements elements(at.bytes);
        Element element;
        while (elements.next(element)) {
            // Array keys are left out of the comparison, but documents inside arrays are still
            // queued and checked.
            if (!at.array) keys.push_back(element.key);
            if (element.type == kDocument || element.type == kArray)
                pending.push_back(
                    {element.value, at.top ? element.key : at.field, false, element.type == kArray});
        }
        if (!elements.ok()) return std::nullopt;
        // Sorting puts equal keys side by side, so with several repeated keys in one document the
        // smallest in byte order is reported.
        std::sort(keys.begin(), keys.end());
        const auto twice = std::adjacent_find(keys.begin(), keys.end());
        if (twice != keys.end()) return RepeatedKey{at.top ? std::string_view() : at.field, *twice};
    }
    return std::nullopt;
}

}  // namespace norvane::core::bson
