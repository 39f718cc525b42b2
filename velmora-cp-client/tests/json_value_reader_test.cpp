/*
 * Checks the readers for single JSON values: numbers, booleans, strings, bytes, secrets, optional
 * values and arbitrary JSON. read_with parses a body, puts a cursor on its first token and calls
 * the reader under test. The tests look mostly at the edges between types, where a value that
 * looks close enough must still be refused.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/json_value_reader.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::json_value_reader_test {
namespace {

// Reads `body` whole with `read`; a body that does not parse is a test error.
template <class T>
JsonResult<T> read_with(std::string_view body, JsonResult<T> (*read)(JsonCursor&)) {
    // The document is destroyed on return, so T must own its data and not point into the tokens.
    const JsonResult<JsonDocument> document = read_json_body(body_of(body));
    EXPECT_TRUE(document.has_value()) << body;
    // An ASSERT cannot be used in a function that returns a value, hence the explicit return. The
    // failed EXPECT above still marks the test, so a malformed body cannot pass for a refusal by
    // the reader.
    if (!document) return std::unexpected(document.error());
    JsonCursor in(*document);
    return read(in);
}

// The written form decides, not the numeric value: `-0`, `5.0` and `5e0` are refused although they
// equal whole numbers. 2^64 is refused too, because it parses as a Float token.
TEST(JsonValueReader, U64ComesOnlyFromAnUnsignedIntegerToken) {
    const struct {
        std::string_view body;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"1700000000", 1700000000},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"5.0", std::nullopt},
        {"5e0", std::nullopt},
        {"5E+0", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<std::uint64_t> read = read_with(c.body, read_u64);
        EXPECT_EQ(read.has_value(), c.value.has_value()) << c.body;
        if (read && c.value) {
            EXPECT_EQ(*read, *c.value) << c.body;
        }
    }
}

// For the optional readers null is a successful read of an empty value, while a wrong type, such
// as `-7` for an unsigned number, is still an error. The plain readers refuse null.
TEST(JsonValueReader, NullStandsOnlyForAnOptionalValue) {
    EXPECT_EQ(read_with("null", read_optional_u64).value(), std::nullopt);
    EXPECT_EQ(read_with("7", read_optional_u64).value(), 7u);
    EXPECT_FALSE(read_with("-7", read_optional_u64).has_value());
    EXPECT_EQ(read_with("null", read_optional_string).value(), std::nullopt);
    EXPECT_EQ(read_with("\"x\"", read_optional_string).value(), "x");
    EXPECT_FALSE(read_with("null", read_string).has_value());
    EXPECT_FALSE(read_with("null", read_bool).has_value());
    EXPECT_FALSE(read_with("null", read_bytes).has_value());

    const JsonResult<std::optional<crypto::LockedText>> secret =
        read_with("\"tok\"", read_optional_secret);
    ASSERT_TRUE(secret.has_value() && secret->has_value());
    EXPECT_EQ((*secret)->view(), "tok");
    // Here `->` looks inside a read that succeeded and finds no secret. The next line asks about
    // the read itself, which fails for a number.
    EXPECT_FALSE(read_with("null", read_optional_secret)->has_value());
    EXPECT_FALSE(read_with("1", read_optional_secret).has_value());
}

TEST(JsonValueReader, BoolAndStringTakeOnlyTheirOwnForm) {
    EXPECT_EQ(read_with("true", read_bool), true);
    EXPECT_EQ(read_with("false", read_bool), false);
    for (const std::string_view body : {"\"true\"", "1", "0", "[]"}) {
        EXPECT_FALSE(read_with(body, read_bool).has_value()) << body;
    }
    EXPECT_EQ(read_with(R"("a\"b\\c\n\u00e9")", read_string), std::string("a\"b\\c\n\xC3\xA9"));
    for (const std::string_view body : {"1", "true", "[\"a\"]", "{}"}) {
        EXPECT_FALSE(read_with(body, read_string).has_value()) << body;
    }
}

// Each element must be an unsigned integer token no larger than 255, so `1e1` is refused although
// it equals 10. An empty array gives an empty vector, and a string is refused whatever it holds.
TEST(JsonValueReader, BytesAreAnArrayOfIntegers0To255) {
    const struct {
        std::string_view body;
        std::optional<std::vector<std::uint8_t>> bytes;
    } cases[] = {
        {"[]", std::vector<std::uint8_t>{}},
        {"[0,1,255]", std::vector<std::uint8_t>{0, 1, 255}},
        {" [ 7 , 8 ] ", std::vector<std::uint8_t>{7, 8}},
        {"[256]", std::nullopt},
        {"[1,-1]", std::nullopt},
        {"[1.0]", std::nullopt},
        {"[1e1]", std::nullopt},
        {"[null]", std::nullopt},
        {"[\"1\"]", std::nullopt},
        {"[[1]]", std::nullopt},
        {"\"AQL/\"", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<std::vector<std::uint8_t>> read = read_with(c.body, read_bytes);
        EXPECT_EQ(read.has_value(), c.bytes.has_value()) << c.body;
        if (read && c.bytes) {
            EXPECT_EQ(*read, *c.bytes) << c.body;
        }
    }
}

TEST(JsonValueReader, AnyJsonValueIsKeptUnchanged) {
    for (const std::string_view body :
         {"null", "true", "\"text\"", "-12", "12", "0.5", "1e-7", "[]", "{}",
          R"({"challenge":[1,2],"rpId":"velmora","nested":{"z":null,"a":[false,-3,2.25]}})"}) {
        const JsonResult<nlohmann::json> read = read_with(body, read_json_value);
        ASSERT_TRUE(read.has_value()) << body;
        const nlohmann::json expected = nlohmann::json::parse(body);
        EXPECT_EQ(*read, expected) << body;
        // nlohmann::json compares numbers by value across its number types, so 12 equals 12.0. The
        // type check catches an integer that was turned into a float, or a signed number that
        // became unsigned.
        EXPECT_EQ(read->type(), expected.type()) << body;
    }
}

// nlohmann's own parse accepts repeated keys, so the reader has to refuse them itself, at any
// depth and even when the values are equal. Two sibling objects may use the same key, as in the
// last case.
TEST(JsonValueReader, AJsonValueThatRepeatsAKeyIsRefused) {
    EXPECT_FALSE(read_with(R"({"a":1,"a":1})", read_json_value).has_value());
    EXPECT_FALSE(read_with(R"([{"x":{"a":1,"a":2}}])", read_json_value).has_value());
    EXPECT_TRUE(read_with(R"([{"a":1},{"a":2}])", read_json_value).has_value());
}

}  // namespace
}  // namespace velmora::cp_client::json_value_reader_test
