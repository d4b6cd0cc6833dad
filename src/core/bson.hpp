// The elements of a BSON document, read from the bytes a MongoDB driver hands
// out, every size checked against the bytes there are: malformed bytes, or a
// type whose size this reader does not know, end the reading as a fault,
// never a read past the document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace norvane::core::bson {

enum Type : std::uint8_t {
    kDouble = 0x01,
    kString = 0x02,
    kDocument = 0x03,
    kArray = 0x04,
    kBool = 0x08,
    kDateTime = 0x09,
    kNull = 0x0A,
    kInt32 = 0x10,
    kInt64 = 0x12,
};

struct Element {
    std::uint8_t type = 0;
    std::string_view key;
    // The value's bytes; a document's or an array's whole, size and end included.
    std::span<const std::uint8_t> value;

    // A double's value; a date's milliseconds since 1970 (or an int64's value).
    double number() const;
    std::int64_t int64() const;
    // A string's bytes, without its end.
    std::string_view text() const;
};

class Elements {
  public:
    // `document`: its size, its elements and its end, as a whole.
    explicit Elements(std::span<const std::uint8_t> document);

    // The next element; false at the end of the document, or at a fault.
    bool next(Element& element);
    // False once the bytes were found malformed or holding a type of unknown size.
    bool ok() const { return ok_; }

  private:
    bool fail() {
        ok_ = false;
        return false;
    }

    std::span<const std::uint8_t> rest_;
    bool ok_ = true;
};

// A key held twice by one document: by the document itself (no `field`) or
// by a document inside the value of its top-level `field`, at any depth.
// Decoded into a map, such a document keeps one of the two values.
struct RepeatedKey {
    std::string_view field, key;
};

// The first key of `document` held twice, none where every document in it
// holds distinct keys or where its bytes are malformed (the reading fails).
// An array's keys are its positions, which no decoding keeps.
std::optional<RepeatedKey> first_repeated_key(std::span<const std::uint8_t> document);

}  // namespace norvane::core::bson
