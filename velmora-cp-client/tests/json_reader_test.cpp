/*
 * Checks the lowest JSON layer, which parses a body into a document of tokens, and the cursor that
 * walks them. The first tests cover which bodies are accepted, how numbers and keys are kept, and
 * how a whole value is skipped. The last two guard secrets: an error message must not quote the
 * body, and reading a sign-in answer must leave no token or device secret behind in freed memory.
 */
#include <gtest/gtest.h>

#include <functional>
#include <velmora/cp-client/json_reader.hpp>
#include <velmora/cp-client/second_factor_records.hpp>
#include <velmora/cp-client/sign_in_records.hpp>
#include <velmora/storage/testing/freed_memory_probe.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::json_reader_test {
namespace {

TEST(JsonReader, TakesExactlyOneValueWithWhitespaceAround) {
    const struct {
        std::string body;
        bool accepted;
    } cases[] = {
        {"{}", true},
        {" \t\r\n{\"a\":1} \r\n\t", true},
        {"null", true},
        {"", false},
        {"   ", false},
        {"{} {}", false},
        {"{}x", false},
        {"{},", false},
        {"{}\f", false},
        {"\xEF\xBB\xBF{}", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"[1,]", false},
        {"01", false},
        {"// note\n{}", false},
        {"\"\xC3\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\\ud800\"", false},
        {"\"a\x01\"", false},
        {"1e400", false},
        {nested_arrays(kMaxJsonDepth), true},
        {nested_arrays(kMaxJsonDepth + 1), false},
        {"{\"a\":" + nested_arrays(kMaxJsonDepth - 1) + "}", true},
        {"{\"a\":" + nested_arrays(kMaxJsonDepth) + "}", false},
    };
    // Objects count towards the depth like arrays: an object around kMaxJsonDepth - 1 arrays is
    // just at the limit, and one more array goes over it.
    for (const auto& c : cases) {
        EXPECT_EQ(read_json_body(body_of(c.body)).has_value(), c.accepted) << c.body;
    }
}

// A repeated key is kept at this level, so `k` comes up twice here. Refusing repeats is left to
// the record and value readers built on top.
TEST(JsonReader, KeepsTheFormOfEachNumberAndTheKeysAsSent) {
    const JsonResult<JsonDocument> document = read_json_body(
        body_of(R"({"k":18446744073709551615,"k":-1,"n":1.0,"e":1e2,"s":"\u00e9"})"));
    ASSERT_TRUE(document.has_value()) << document.error().message;
    JsonCursor in(*document);
    EXPECT_EQ(in.next().kind, JsonTokenKind::BeginObject);
    EXPECT_EQ(in.text(in.next()), "k");
    const JsonToken& largest = in.next();
    ASSERT_EQ(largest.kind, JsonTokenKind::Unsigned);
    // This is 2^64 - 1; going through a double would round it up to 2^64.
    EXPECT_EQ(std::get<std::uint64_t>(largest.value), 18446744073709551615u);
    EXPECT_EQ(in.text(in.next()), "k");
    EXPECT_EQ(in.next().kind, JsonTokenKind::Signed);
    in.next();
    // `1.0` and `1e2` stay Float although their values are whole, which lets later readers refuse
    // them as integers.
    EXPECT_EQ(in.next().kind, JsonTokenKind::Float);
    in.next();
    EXPECT_EQ(in.next().kind, JsonTokenKind::Float);
    in.next();
    EXPECT_EQ(in.text(in.next()), "\xC3\xA9");
    EXPECT_EQ(in.next().kind, JsonTokenKind::EndObject);
}

// 2^64 is one more than the largest unsigned value. The body still parses, but the token turns
// into a Float.
TEST(JsonReader, ANumberBeyond64BitsIsNoLongerUnsigned) {
    const JsonResult<JsonDocument> document = read_json_body(body_of("18446744073709551616"));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->tokens.at(0).kind, JsonTokenKind::Float);
}

TEST(JsonReader, SkipsOneWholeValue) {
    const JsonResult<JsonDocument> document =
        read_json_body(body_of(R"([{"a":[1,{"b":[]}],"c":null},"next"])"));
    ASSERT_TRUE(document.has_value());
    JsonCursor in(*document);
    // Steps past the opening bracket so that the cursor stands on the object. The skip must then
    // pass the nested arrays and objects up to the matching brace, leaving `next` as the next
    // token.
    in.next();
    in.skip_value();
    EXPECT_EQ(in.text(in.next()), "next");
    EXPECT_EQ(in.next().kind, JsonTokenKind::EndArray);
}

// The raw 0x01 byte inside the string makes the body invalid right after a secret, where an error
// that quoted its context would give the secret away.
TEST(JsonReader, ARefusalNamesTheFaultButNotTheTextAroundIt) {
    const JsonResult<JsonDocument> document =
        read_json_body(body_of("{\"token\":\"segreto-di-sessione\x01\"}"));
    ASSERT_FALSE(document.has_value());
    EXPECT_NE(document.error().message.find("control character"), std::string::npos)
        << document.error().message;
    EXPECT_EQ(document.error().message.find("segreto"), std::string::npos)
        << document.error().message;
}

TEST(JsonReader, ASignInAnswerLeavesNoSecretInFreedMemory) {
    // The probe depends on a hook in the sanitizer's free, so a build without one skips the test
    // instead of passing it.
    if (!storage::testing::FreedMemoryProbe::available())
        GTEST_SKIP() << "needs a sanitizer's free hook";
    const std::string token = "sessione-4f9c2e7a1b3d5f6e8a0c2e4f6a8b0d1e3f5a7c9e";
    const std::string device = "dispositivo-9e7c5a3f1e0d8b6a4f2e0c8a6e5f3d1b";
    const std::string short_token = "sessione-1";
    // A token this short usually fits inside the string object itself, so it lies in the memory of
    // whatever holds the string, not in a block of its own. The twenty extra fields make the
    // reader hold many texts, so a container that grows may free blocks with the token still in
    // them.
    std::string many_texts = R"({"token":")" + short_token + R"(")";
    for (int i = 0; i < 20; ++i) many_texts += ",\"k" + std::to_string(i) + "\":\"v\"";
    many_texts += "}";
    const struct {
        const char* name;
        std::string body;
        std::function<bool(std::span<const std::uint8_t>)> read;
    } cases[] = {
        {"password finish", R"({"token":")" + token + R"(","mfa_ticket":null,"scade_epoch":1})",
         [](auto body) { return read_login_finish_resp(body).has_value(); }},
        {"second factor finish",
         R"({"token":")" + token + R"(","segreto_dispositivo":")" + device + R"("})",
         [](auto body) { return read_mfa_assert_finish_resp(body).has_value(); }},
        {"a short token among many texts", many_texts,
         [](auto body) { return read_login_finish_resp(body).has_value(); }},
        {"a secret as the last string",
         R"({"scade_epoch":1,"segreto_dispositivo":")" + device + R"(","token":")" + token +
             R"("})",
         [](auto body) { return read_mfa_assert_finish_resp(body).has_value(); }},
    };
    for (const auto& c : cases) {
        // The probe must exist before the read starts. Each `read` returns just a bool, so the
        // record and the document are already destroyed when the blocks are counted.
        const storage::testing::FreedMemoryProbe probe({token, device, short_token});
        EXPECT_TRUE(c.read(body_of(c.body))) << c.name;
        EXPECT_EQ(probe.blocks_found(), 0U) << c.name;
    }
}

}  // namespace
}  // namespace velmora::cp_client::json_reader_test
