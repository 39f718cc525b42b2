/*
 * Checks read_record and read_list with a small record that has one field of each presence.
 * read_sample binds the fields of a Sample to names, presences and value readers, read_samples
 * applies it to each element of a list, and read_json_body_as runs either of them on a body. The
 * tests cover accepted and refused bodies, the exact error texts, and lists.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::json_record_reader_test {
namespace {

// One field of each presence.
struct Sample {
    std::string name;
    std::optional<std::uint64_t> until;
    // The value given here is what remains when the body leaves out `flag`.
    bool flag = false;

    bool operator==(const Sample&) const = default;
};

JsonResult<Sample> read_sample(JsonCursor& in) {
    Sample out;
    // The order of this table is also the order of the array form: `["a",5,true]` fills name,
    // until and flag. Moving a row changes what an array means.
    const JsonField fields[] = {
        field("name", FieldPresence::Required, out.name, read_string),
        field("until", FieldPresence::Optional, out.until, read_optional_u64),
        field("flag", FieldPresence::Defaulted, out.flag, read_bool),
    };
    return read_record(in, "Sample", fields, out);
}

JsonResult<std::vector<Sample>> read_samples(JsonCursor& in) {
    return read_list(in, read_sample);
}

// Names match exactly, so `Name` is an unknown field and is skipped. A repeated known field is
// refused even with equal values, while a repeated unknown one passes. An array may end before
// `flag`, which is Defaulted, but not before `until`, although an object may omit `until`. A null
// is accepted for `until` and refused for `flag`.
TEST(JsonRecordReader, ReadsAnObjectOrAnArrayByTheFieldTable) {
    const struct {
        std::string_view body;
        std::optional<Sample> record;
    } cases[] = {
        {R"({"name":"a","until":5,"flag":true})", Sample{"a", 5, true}},
        {R"({"flag":true,"name":"a"})", Sample{"a", std::nullopt, true}},
        {R"({"name":"a","until":null})", Sample{"a", std::nullopt, false}},
        {R"({"name":"a","extra":{"deep":[1,{"x":null}]},"Name":3})", Sample{"a", {}, false}},
        {R"({"name":"a","other":1,"other":2})", Sample{"a", {}, false}},
        {R"({"until":5})", std::nullopt},
        {R"({"name":"a","name":"a"})", std::nullopt},
        {R"({"name":"a","flag":false,"flag":false})", std::nullopt},
        {R"({"name":"a","flag":null})", std::nullopt},
        {R"({"name":"a","until":-5})", std::nullopt},
        {R"(["a",5,true])", Sample{"a", 5, true}},
        {R"(["a",null])", Sample{"a", std::nullopt, false}},
        {R"(["a"])", std::nullopt},
        {R"([])", std::nullopt},
        {R"(["a",5,true,1])", std::nullopt},
        {R"([5,"a"])", std::nullopt},
        {R"("a")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<Sample> read = read_json_body_as(body_of(c.body), read_sample);
        EXPECT_EQ(read.has_value(), c.record.has_value())
            << c.body << ": " << (read ? "read" : read.error().message);
        if (read && c.record) {
            EXPECT_EQ(*read, *c.record) << c.body;
        }
    }
}

// A missing or repeated field is reported against the record, with the field in backquotes. A
// value of the wrong kind is reported against the path `Sample.name`.
TEST(JsonRecordReader, ARefusalNamesTheRecordAndTheField) {
    const struct {
        std::string_view body;
        std::string_view message;
    } cases[] = {
        {R"({})", "Sample: missing field `name`"},
        {R"({"name":"a","name":"b"})", "Sample: repeated field `name`"},
        {R"({"name":1})", "Sample.name: found an unsigned integer, expected a string"},
        {R"(["a"])", "Sample: the array ends before `until`"},
    };
    for (const auto& c : cases) {
        const JsonResult<Sample> read = read_json_body_as(body_of(c.body), read_sample);
        ASSERT_FALSE(read.has_value()) << c.body;
        EXPECT_EQ(read.error().message, c.message);
    }
}

TEST(JsonRecordReader, OneBadElementRefusesTheWholeList) {
    // The first element holds text where `until` needs a number, so the list fails although the
    // second element is good.
    const JsonResult<std::vector<Sample>> list =
        read_json_body_as(body_of(R"([["a"," "],{"name":"b"}])"), read_samples);
    EXPECT_FALSE(list.has_value());
    const JsonResult<std::vector<Sample>> good =
        read_json_body_as(body_of(R"([["a",1],{"name":"b"}])"), read_samples);
    ASSERT_TRUE(good.has_value()) << good.error().message;
    // Array and object elements may be mixed in one list, since each element is read on its own.
    EXPECT_EQ(*good, (std::vector<Sample>{{"a", 1, false}, {"b", std::nullopt, false}}));
    EXPECT_EQ(read_json_body_as(body_of("[]"), read_samples), std::vector<Sample>{});
    EXPECT_FALSE(read_json_body_as(body_of("{}"), read_samples).has_value());
}

}  // namespace
}  // namespace velmora::cp_client::json_record_reader_test
