/*
 * Checks the JSON written for the email and code requests and the reading of the `verified`
 * answer. The writers are compared as exact text, while the reader runs over a table of bodies in
 * which nullopt means the read must fail.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/email_verification_records.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::email_verification_records_test {
namespace {

// The code goes out as given: the space in `042 917` is kept.
TEST(EmailVerificationRecords, WritersGiveTheExactBodies) {
    EXPECT_EQ(json_email({.email = "anna@esempio.it"}), R"({"email":"anna@esempio.it"})");
    EXPECT_EQ(json_code({.code = "042 917"}), R"({"code":"042 917"})");
}

// Unknown fields are skipped, but the body must still be well formed to its end: a second value, a
// stray `;` or a broken `extra` after a good mark refuses it.
TEST(EmailVerificationRecords, ReadsTheVerifiedMarkOnlyAsABoolean) {
    const struct {
        std::string_view body;
        std::optional<bool> verified;
    } cases[] = {
        {R"({"verified":true})", true},
        {R"({"verified":false})", false},
        {"{\"verified\":true} \r\n\t", true},
        {R"([true])", true},
        {R"({"email":"a@b.it","verified":true})", true},
        {R"({"verified":"true"})", std::nullopt},
        {R"({"verified":1})", std::nullopt},
        {R"({"verified":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"verified":true}{"verified":true})", std::nullopt},
        {R"({"verified":true} true)", std::nullopt},
        {R"({"verified":true};)", std::nullopt},
        {R"({"verified":true,"extra":[1,})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<VerifyStatusResp> read = read_verify_status_resp(body_of(c.body));
        EXPECT_EQ(read.has_value(), c.verified.has_value()) << c.body;
        if (read && c.verified) {
            EXPECT_EQ(read->verified, *c.verified) << c.body;
        }
    }
}

}  // namespace
}  // namespace velmora::cp_client::email_verification_records_test
