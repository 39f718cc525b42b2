/*
 * Checks the JSON of passkey registration and of the passkey list. The writer is held to an exact
 * text, and the readers are given literal bodies through body_of and must return a full record or
 * a refusal, with nothing in between.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/passkey_records.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::passkey_records_test {
namespace {

TEST(PasskeyRecords, WriterGivesTheExactBody) {
    const PasskeyRegisterFinishReq finish{
        .nome = "Chiave dell'ufficio",
        .credenziale = nlohmann::json::parse(R"({"rawId":[1,2],"id":"c1","extra":null})"),
    };
    // The nested credential's keys come out sorted, because nlohmann::json keeps objects in a
    // sorted map: "rawId" went in first and is written last. Its null member is kept.
    EXPECT_EQ(
        json_passkey_add(finish),
        R"({"nome":"Chiave dell'ufficio","credenziale":{"extra":null,"id":"c1","rawId":[1,2]}})");
}

TEST(PasskeyRecords, ReadsTheCreationOptionsUnchanged) {
    // The challenge may be any of these JSON kinds, and null counts as present. A missing key or
    // an empty body is refused below.
    for (const std::string_view sfida : {"null", R"("opzioni")", R"({"rp":{"id":"velmora"}})"}) {
        const std::string body = std::string(R"({"sfida":)") + std::string(sfida) + "}";
        const JsonResult<PasskeyRegisterStartResp> read =
            read_passkey_register_start_resp(body_of(body));
        ASSERT_TRUE(read.has_value()) << body;
        EXPECT_EQ(read->sfida, nlohmann::json::parse(sfida)) << body;
    }
    EXPECT_FALSE(read_passkey_register_start_resp(body_of("{}")).has_value());
    EXPECT_FALSE(read_passkey_register_start_resp(body_of("")).has_value());
}

TEST(PasskeyRecords, ReadsThePasskeysAndThePolicyOrRefusesTheWholeAnswer) {
    const std::vector<PasskeyInfo> both = {{"p1", "Ufficio", 1700000000}, {"p2", "Casa", 0}};
    // A nullopt row expects a refusal. Records may be objects or arrays by position, and unknown
    // keys such as "usata" are ignored, but a repeated key is refused. "creata" must be written as
    // a non-negative integer, so 1700000000.0 fails although its value is whole.
    const struct {
        std::string_view body;
        std::optional<std::vector<PasskeyInfo>> passkey;
        // Refused rows leave this default in place, and it is not compared for them.
        MfaPolicy politica = MfaPolicy::Sempre;
    } cases[] = {
        {R"({"passkey":[{"id":"p1","nome":"Ufficio","creata":1700000000},["p2","Casa",0]],)"
         R"("politica":"Settimanale"})",
         both, MfaPolicy::Settimanale},
        {R"({"passkey":[],"politica":{"Mai":null}})", std::vector<PasskeyInfo>{}, MfaPolicy::Mai},
        {R"([[],"Sempre"])", std::vector<PasskeyInfo>{}, MfaPolicy::Sempre},
        {R"({"passkey":[{"id":"p1","nome":"Ufficio","creata":1700000000,"usata":5}],)"
         R"("politica":"Mai","note":"x"})",
         std::vector<PasskeyInfo>{both[0]}, MfaPolicy::Mai},
        {R"({"passkey":[],"politica":"sempre"})", std::nullopt},
        {R"({"passkey":[]})", std::nullopt},
        {R"({"politica":"Mai"})", std::nullopt},
        {R"({"passkey":null,"politica":"Mai"})", std::nullopt},
        {R"({"passkey":[{"id":"p1","nome":"U","creata":1700000000.0}],"politica":"Mai"})",
         std::nullopt},
        {R"({"passkey":[{"id":"p1","nome":"U","creata":1.7e9}],"politica":"Mai"})", std::nullopt},
        {R"({"passkey":[{"id":"p1","nome":"U","creata":-1}],"politica":"Mai"})", std::nullopt},
        {R"({"passkey":[{"id":"p1","nome":"U","creata":1},{"id":"p2","nome":"C"}],)"
         R"("politica":"Mai"})",
         std::nullopt},
        {R"({"passkey":[{"id":"p1","nome":"U","creata":1,"id":"p1"}],"politica":"Mai"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<PasskeysResp> read = read_passkeys_resp(body_of(c.body));
        EXPECT_EQ(read.has_value(), c.passkey.has_value())
            << c.body << ": " << (read ? "read" : read.error().message);
        // A mismatch is already reported above; skipping here avoids reading an absent value and
        // lets the later rows run.
        if (!read || !c.passkey) continue;
        EXPECT_EQ(read->passkey, *c.passkey) << c.body;
        EXPECT_EQ(read->politica, c.politica) << c.body;
    }
}

}  // namespace
}  // namespace velmora::cp_client::passkey_records_test
