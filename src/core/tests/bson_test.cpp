#include "core/bson.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bs = norvane::core::bson;
using Bytes = std::vector<std::uint8_t>;

namespace {

void put(Bytes& out, const void* p, std::size_t n) {
    // resize and copy: g++ 12 misreads a range insert into a short vector as an overflow
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n > 0) std::memcpy(out.data() + at, p, n);
}

void put_int32(Bytes& out, std::int32_t v) {
    put(out, &v, 4);
}

// A document of `elements` (type, key and value bytes each), sized and ended.
Bytes document(const Bytes& elements) {
    Bytes out;
    put_int32(out, static_cast<std::int32_t>(elements.size() + 5));
    put(out, elements.data(), elements.size());
    out.push_back(0);
    return out;
}

void element(Bytes& out, std::uint8_t type, const std::string& key, const Bytes& value) {
    out.push_back(type);
    put(out, key.c_str(), key.size() + 1);
    put(out, value.data(), value.size());
}

Bytes of_double(double v) {
    Bytes out;
    put(out, &v, 8);
    return out;
}

Bytes of_string(const std::string& s) {
    Bytes out;
    out.reserve(s.size() + 5);  // g++ 12 again, on growing an empty vector
    put_int32(out, static_cast<std::int32_t>(s.size() + 1));
    put(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

TEST(BsonElements, ReadsEachElementInOrderWithItsValue) {
    Bytes inner, elements;
    element(inner, bs::kDouble, "0", of_double(-0.25));
    std::int64_t millis = 1'704'153'600'000;
    Bytes date;
    put(date, &millis, 8);
    element(elements, bs::kDateTime, "date", date);
    element(elements, bs::kString, "order_book_id", of_string("B1.IB"));
    element(elements, bs::kArray, "a", document(inner));
    element(elements, bs::kNull, "n", {});
    const Bytes doc = document(elements);

    bs::Elements read(doc);
    bs::Element e;
    ASSERT_TRUE(read.next(e));
    EXPECT_EQ(e.key, "date");
    EXPECT_EQ(e.int64(), millis);
    ASSERT_TRUE(read.next(e));
    EXPECT_EQ(e.type, bs::kString);
    EXPECT_EQ(e.text(), "B1.IB");
    ASSERT_TRUE(read.next(e));
    bs::Elements array(e.value);
    bs::Element x;
    ASSERT_TRUE(array.next(x));
    EXPECT_EQ(x.number(), -0.25);
    EXPECT_FALSE(array.next(x));
    ASSERT_TRUE(read.next(e));
    EXPECT_EQ(e.type, bs::kNull);
    EXPECT_FALSE(read.next(e));
    EXPECT_TRUE(read.ok());
}

TEST(BsonElements, MalformedBytesOrAnUnknownTypeAreAFaultNeverReadPast) {
    Bytes elements;
    element(elements, bs::kString, "s", of_string("text"));
    const Bytes good = document(elements);
    bs::Element e;

    Bytes long_string = good;  // a string longer than the document
    long_string[7] = 100;
    bs::Elements overlong(long_string);
    EXPECT_FALSE(overlong.next(e));
    EXPECT_FALSE(overlong.ok());

    Bytes unknown = good;  // a JavaScript code value: no size known here
    unknown[4] = 0x0D;
    bs::Elements other(unknown);
    EXPECT_FALSE(other.next(e));
    EXPECT_FALSE(other.ok());

    Bytes cut(good.begin(), good.end() - 3);  // its size says more than there is
    EXPECT_FALSE(bs::Elements(cut).ok());

    Bytes no_key_end = document(Bytes{bs::kNull, 'k'});
    bs::Elements keyless(no_key_end);
    EXPECT_FALSE(keyless.next(e));
    EXPECT_FALSE(keyless.ok());
}

TEST(BsonRepeatedKey, FindsAKeyHeldTwiceAtAnyDepthNamingItsField) {
    Bytes record, records, top;
    element(record, bs::kString, "order_book_id", of_string("B1.IB"));
    element(record, bs::kDouble, "carry_return", of_double(0.1));
    element(record, bs::kDouble, "spread_return", of_double(0.2));
    Bytes twice = record;
    element(twice, bs::kDouble, "carry_return", of_double(0.3));
    element(records, bs::kDocument, "0", document(record));
    element(records, bs::kDocument, "1", document(twice));
    element(top, bs::kArray, "attributions", document(records));
    element(top, bs::kString, "order_book_id", of_string("IDX.INDX"));

    const Bytes doc = document(top);  // the key's views point into it
    const auto found = bs::first_repeated_key(doc);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->field, "attributions");
    EXPECT_EQ(found->key, "carry_return");

    // The document itself holds a field twice.
    Bytes clean_top;
    Bytes clean_records;
    element(clean_records, bs::kDocument, "0", document(record));
    element(clean_top, bs::kArray, "attributions", document(clean_records));
    element(clean_top, bs::kString, "order_book_id", of_string("IDX.INDX"));
    element(clean_top, bs::kString, "order_book_id", of_string("IDX.INDX"));
    const Bytes doubled = document(clean_top);
    const auto at_top = bs::first_repeated_key(doubled);
    ASSERT_TRUE(at_top.has_value());
    EXPECT_TRUE(at_top->field.empty());
    EXPECT_EQ(at_top->key, "order_book_id");
}

TEST(BsonRepeatedKey, DistinctKeysArrayPositionsAndMalformedBytesFindNone) {
    Bytes record, records, top;
    element(record, bs::kDouble, "a", of_double(1.0));
    element(record, bs::kDouble, "b", of_double(2.0));
    // An array's positions repeated: no decoding keeps them.
    element(records, bs::kDocument, "0", document(record));
    element(records, bs::kDocument, "0", document(record));
    element(top, bs::kArray, "a", document(records));
    element(top, bs::kDocument, "b", document(record));
    const Bytes doc = document(top);
    EXPECT_FALSE(bs::first_repeated_key(doc).has_value());

    Bytes broken = doc;  // the inner document's size says more than there is
    broken[broken.size() - 2 - document(record).size() + 1] = 0x7f;
    EXPECT_FALSE(bs::first_repeated_key(broken).has_value());
    EXPECT_FALSE(bs::first_repeated_key(Bytes{1, 2, 3}).has_value());

    // Nesting as deep as the bytes allow is walked without a call per level:
    // a million documents each holding the next.
    constexpr std::int32_t kLevels = 1'000'000;
    Bytes deep;
    deep.reserve(8 * static_cast<std::size_t>(kLevels) + 5);
    for (std::int32_t level = kLevels; level > 0; --level) {
        put_int32(deep, 5 + 8 * level);
        put(deep,
            "\x03"
            "d",
            3);  // a document under the key "d"
    }
    put_int32(deep, 5);
    deep.insert(deep.end(), static_cast<std::size_t>(kLevels) + 1, 0);
    EXPECT_FALSE(bs::first_repeated_key(deep).has_value());
}
