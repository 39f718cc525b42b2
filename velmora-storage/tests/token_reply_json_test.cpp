/*
 * Checks the reader that takes the access token, refresh token and lifetime out of a token reply
 * in JSON. Any single well-formed JSON value is accepted, and members that are absent or of the
 * wrong type come back empty; malformed text gives an error with a byte position. The last test
 * watches freed memory to see that neither token is left behind in it.
 */
#include "token_reply_json.hpp"

#include <gtest/gtest.h>

#include <velmora/storage/testing/freed_memory_probe.hpp>

namespace velmora::storage::token_reply_json_test {
namespace {

using storage::testing::FreedMemoryProbe;

std::string view_of(const std::shared_ptr<const crypto::LockedText>& text) {
    return text ? std::string(text->view()) : std::string("<none>");
}

TEST(TokenReplyJson, ReadsTheTopLevelMembers) {
    // Names are compared after unescaping, and only members of the outermost object count. For a
    // repeated name the last one decides, even when its type is wrong: a string followed by 5
    // leaves no token. The lifetime must be a plain non-negative integer that fits 64 bits, so
    // 18446744073709551615 is read and one more is not; fractions, exponents and quoted numbers
    // are ignored without an error.
    const struct {
        std::string body;
        std::string access;
        std::string refresh;
        std::optional<std::uint64_t> expires_in;
    } cases[] = {
        {R"({"access_token":"a1","refresh_token":"r1","expires_in":3600})", "a1", "r1", 3600},
        {" \r\n\t{ \"access_token\" : \"a\" } \n", "a", "<none>", std::nullopt},
        {R"({"access_token":"a\/b\"c\\d\u00e9\ud83d\ude00\n"})",
         "a/b\"c\\d\xC3\xA9\xF0\x9F\x98\x80\n", "<none>", std::nullopt},
        {R"({"access_\u0074oken":"escaped name"})", "escaped name", "<none>", std::nullopt},
        {R"({"access_token":"first","access_token":"last"})", "last", "<none>", std::nullopt},
        {R"({"access_token":"dropped","access_token":5})", "<none>", "<none>", std::nullopt},
        {R"({"nested":{"access_token":"deep"},"list":[{"refresh_token":"deep"}]})", "<none>",
         "<none>", std::nullopt},
        {R"(["access_token","a"])", "<none>", "<none>", std::nullopt},
        {R"("access_token")", "<none>", "<none>", std::nullopt},
        {R"({"access_token":""})", "", "<none>", std::nullopt},
        {R"({"expires_in":18446744073709551615})", "<none>", "<none>", UINT64_MAX},
        {R"({"expires_in":18446744073709551616})", "<none>", "<none>", std::nullopt},
        {R"({"expires_in":-5})", "<none>", "<none>", std::nullopt},
        {R"({"expires_in":0})", "<none>", "<none>", 0},
        {R"({"expires_in":3599.5})", "<none>", "<none>", std::nullopt},
        {R"({"expires_in":1e3})", "<none>", "<none>", std::nullopt},
        {R"({"expires_in":"3600"})", "<none>", "<none>", std::nullopt},
        {R"({"expires_in":60,"expires_in":null})", "<none>", "<none>", std::nullopt},
        {R"({"a":[1,-0.5e+2,true,false,null,{}],"b":[]})", "<none>", "<none>", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_token_reply_json(c.body);
        // Even an array or a bare string must read successfully here, just with no members found.
        ASSERT_TRUE(read) << c.body << ": " << read.error();
        EXPECT_EQ(view_of(read->access_token), c.access) << c.body;
        EXPECT_EQ(view_of(read->refresh_token), c.refresh) << c.body;
        EXPECT_EQ(read->expires_in, c.expires_in) << c.body;
    }
}

TEST(TokenReplyJson, RefusesWhatIsNotOneJsonValueWithoutQuotingIt) {
    // 65 opening brackets, one more than the reader accepts: the error names byte 64, which
    // counting from zero is the 65th bracket.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    // Positions count from zero, and the message names only the position and the kind of mistake,
    // never the text. A body that ends early reports its length: the first "segreto" case is 25
    // bytes long and fails at byte 25. In {"a":01} the 0 is already a complete number, so the
    // error falls on the 1 at byte 6.
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"", "parse error at byte 0: unexpected end of input"},
        {"<html>", "parse error at byte 0: unexpected character"},
        {R"({"access_token":"segreto")", "parse error at byte 25: expected ',' or '}'"},
        {R"({"access_token":"segreto)", "parse error at byte 24: unterminated string"},
        {R"({"access_token":"segreto"} x)",
         "parse error at byte 27: trailing bytes after the value"},
        {R"({"a":"\x"})", "parse error at byte 8: invalid escape"},
        {R"({"a":"\)", "parse error at byte 7: unterminated string"},
        {R"({"access_token":"segreto\)", "parse error at byte 25: unterminated string"},
        {R"({"a":"\u12"})", "parse error at byte 8: invalid \\u escape"},
        {R"({"a":"\ud800"})", "parse error at byte 12: lone surrogate"},
        {R"({"a":"\udc00"})", "parse error at byte 12: lone surrogate"},
        {"{\"a\":\"\x01\"}", "parse error at byte 6: control character in a string"},
        {R"({"a":01})", "parse error at byte 6: expected ',' or '}'"},
        {R"({"a":-})", "parse error at byte 6: invalid number"},
        {R"({"a":1.})", "parse error at byte 7: invalid number"},
        {R"({"a":tru})", "parse error at byte 5: invalid literal"},
        {R"({"a" 1})", "parse error at byte 5: expected ':'"},
        {R"({a:1})", "parse error at byte 1: expected a member name"},
        {R"([1,])", "parse error at byte 3: unexpected character"},
        {R"([1 2])", "parse error at byte 3: expected ',' or ']'"},
        {deep, "parse error at byte 64: nested too deeply"},
    };
    for (const auto& c : cases) {
        const auto read = read_token_reply_json(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error(), c.error) << c.body;
    }
}

TEST(TokenReplyJson, LeavesNoTokenInFreedMemory) {
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    const std::string access = "ya29.a0AfB_byC3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t0";
    const std::string refresh = "1//09rT6f5e4d3c2b1a0Z9Y8X7W6V5U4T3S2R1Q0P9O8N7M6";
    // The same refresh token with its slashes escaped. The reader has to build the unescaped text
    // itself, so any working buffer used for that is covered by the probe as well.
    const std::string escaped_refresh = "1\\/\\/09rT6f5e4d3c2b1a0Z9Y8X7W6V5U4T3S2R1Q0P9O8N7M6";
    const std::string body = R"({"token_type":"Bearer","access_token":")" + access +
                             R"(","expires_in":3599,"refresh_token":")" + escaped_refresh +
                             R"(","scope":"https://www.googleapis.com/auth/drive.appdata"})";
    {
        // The probe looks for the unescaped tokens. The body and the two strings above are
        // declared outside its scope, so they are still allocated when the count is taken.
        const FreedMemoryProbe probe({access, refresh});
        {
            // The inner scope destroys the reply before the count below, so the blocks that held
            // the tokens are freed while the probe is watching.
            const auto read = read_token_reply_json(body);
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->access_token->view(), access);
            EXPECT_EQ(read->refresh_token->view(), refresh);
        }
        EXPECT_EQ(probe.blocks_found(), 0U);
    }
}

}  // namespace
}  // namespace velmora::storage::token_reply_json_test
