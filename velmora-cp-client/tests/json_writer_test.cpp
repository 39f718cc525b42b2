/*
 * Checks JsonObjectWriter, which collects fields one call at a time and gives the finished object,
 * or an error, from `finish`. The tests compare exact text, so field order, spacing and escapes
 * are all part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/json_writer.hpp>

namespace velmora::cp_client::json_writer_test {
namespace {

TEST(JsonWriter, WritesFieldsInOrderWithNoWhitespace) {
    JsonObjectWriter out;
    out.string("z", "last key first");
    out.unsigned_number("n", 18446744073709551615u);
    // An empty optional is written as null; the field is not left out.
    out.optional_string("none", std::nullopt);
    out.optional_string("some", "x");
    out.bytes("empty", {});
    const std::uint8_t bytes[] = {0, 1, 2, 255};
    out.bytes("b", bytes);
    const std::string lines[] = {"uno", "due"};
    out.string_list("lines", lines);
    EXPECT_EQ(out.finish(),
              R"({"z":"last key first","n":18446744073709551615,"none":null,"some":"x",)"
              R"("empty":[],"b":[0,1,2,255],"lines":["uno","due"]})");
}

TEST(JsonWriter, NothingAddedIsAnEmptyObject) {
    EXPECT_EQ(JsonObjectWriter{}.finish(), "{}");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequiresAndWritesUtf8AsIs) {
    JsonObjectWriter out;
    out.string("s", "\"\\/\b\f\n\r\t\x01\x1F\x7F perché €");
    EXPECT_EQ(out.finish(), "{\"s\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F perché €\"}");
}

// Fields added to the writer keep the order of the calls, but keys inside a JSON value are sorted
// by bytes: `Z` (5A) comes before `z` (7A), and `é` comes last because it starts with C3.
TEST(JsonWriter, WritesAJsonValueAsItIsWithKeysInByteOrder) {
    const nlohmann::json value = nlohmann::json::parse(
        R"({"b":1,"B":[true,null,-2,0.5,"t"],"a":{"é":1,"z":2,"Z":3},"":{}})");
    JsonObjectWriter out;
    out.json_value("v", value);
    out.json_value("n", nullptr);
    EXPECT_EQ(out.finish(),
              R"({"v":{"":{},"B":[true,null,-2,0.5,"t"],"a":{"Z":3,"z":2,"é":1},"b":1},"n":null})");
}

// The calls that add fields report nothing; the error comes out of `finish`. It names the field
// that holds the bad text, even when that text is nested inside a JSON value.
TEST(JsonWriter, TextThatIsNotUtf8RefusesTheRecord) {
    JsonObjectWriter plain;
    plain.string("email", "a\xC3@b.it");
    EXPECT_FALSE(plain.finish().has_value());

    JsonObjectWriter inside_value;
    inside_value.string("ticket", "t");
    inside_value.json_value("asserzione", nlohmann::json{{"id", "\xFF"}});
    const JsonResult<std::string> written = inside_value.finish();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "field `asserzione` is not valid UTF-8");

    JsonObjectWriter in_list;
    // The second entry is the three-byte form of a surrogate, which UTF-8 does not allow. One bad
    // entry refuses the record although the first is fine.
    const std::string lines[] = {"ok", "\xED\xA0\x80"};
    in_list.string_list("lines", lines);
    EXPECT_FALSE(in_list.finish().has_value());
}

}  // namespace
}  // namespace velmora::cp_client::json_writer_test
