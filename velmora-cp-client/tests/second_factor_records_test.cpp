/*
 * Checks the JSON of the second-factor exchange: the bodies sent for a ticket and a finished
 * assertion, and the answers its two readers accept. Each reader takes a record as an object with
 * its keys in any order or as an array in field order. The tables pair a literal body with the
 * values expected from it or with a refusal.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/second_factor_records.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::second_factor_records_test {
namespace {

TEST(SecondFactorRecords, WritersGiveTheExactBodies) {
    // A missing ticket is written as null, not left out.
    EXPECT_EQ(json_ticket({}), R"({"ticket":null})");
    EXPECT_EQ(json_ticket({.ticket = "M1"}), R"({"ticket":"M1"})");
    const MfaAssertFinishReq finish{
        .ticket = "A1",
        .asserzione = nlohmann::json::parse(R"({"type":"public-key","id":"cred","response":{}})"),
        .nome_dispositivo = "PC-Studio",
    };
    // The record's own keys keep their field order, but those inside the assertion are sorted:
    // "type" was parsed first and is written last.
    EXPECT_EQ(json_mfa_assert_finish(finish),
              R"({"ticket":"A1","asserzione":{"id":"cred","response":{},"type":"public-key"},)"
              R"("nome_dispositivo":"PC-Studio"})");
}

TEST(SecondFactorRecords, ReadsTheAssertionOptionsUnchanged) {
    // A null challenge is a value and is accepted, while a missing one or a null ticket is
    // refused. The challenge is passed on uninterpreted, yet the repeated key "k" inside it still
    // refuses the answer.
    const struct {
        std::string_view body;
        std::optional<std::string_view> sfida;  // as JSON text
    } cases[] = {
        {R"({"ticket":"A1","sfida":null})", "null"},
        {R"({"ticket":"A1","sfida":"testo"})", R"("testo")"},
        {R"({"sfida":{"challenge":[1,2],"timeout":60000},"ticket":"A1"})",
         R"({"challenge":[1,2],"timeout":60000})"},
        {R"(["A1",[1,-2,0.5]])", "[1,-2,0.5]"},
        {R"({"ticket":"A1"})", std::nullopt},
        {R"(["A1"])", std::nullopt},
        {R"({"sfida":{}})", std::nullopt},
        {R"({"ticket":null,"sfida":{}})", std::nullopt},
        {R"({"ticket":"A1","sfida":{"k":1,"k":2}})", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<MfaAssertStartResp> read = read_mfa_assert_start_resp(body_of(c.body));
        EXPECT_EQ(read.has_value(), c.sfida.has_value()) << c.body;
        if (!read || !c.sfida) continue;
        EXPECT_EQ(read->ticket, "A1");
        EXPECT_EQ(read->sfida, nlohmann::json::parse(*c.sfida)) << c.body;
    }
}

TEST(SecondFactorRecords, ReadsTheAssertionOutcomeInItsArrayOrder) {
    // The fields are optional, so {} and short arrays are accepted. Arrays fill by position:
    // [null,"S"] sets just the device secret, and ["T",9] is refused because 9 lands where that
    // secret's text belongs. A fourth element is refused even when it is null.
    const struct {
        std::string_view body;
        bool accepted;
        std::optional<std::string_view> token;
        std::optional<std::string_view> segreto_dispositivo;
        std::optional<std::uint64_t> scade_epoch;
    } cases[] = {
        {R"({})", true, {}, {}, {}},
        {R"({"token":"T","segreto_dispositivo":"S","scade_epoch":9})", true, "T", "S", 9},
        {R"({"scade_epoch":9,"token":"T"})", true, "T", {}, 9},
        {R"(["T","S",9])", true, "T", "S", 9},
        {R"(["T"])", true, "T", {}, {}},
        {R"([null,"S"])", true, {}, "S", {}},
        {R"(["T","S",9,null])", false, {}, {}, {}},
        {R"(["T",9])", false, {}, {}, {}},
        {R"({"segreto_dispositivo":["S"]})", false, {}, {}, {}},
        {R"({"scade_epoch":9,"scade_epoch":9})", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const JsonResult<MfaAssertFinishResp> read = read_mfa_assert_finish_resp(body_of(c.body));
        ASSERT_EQ(read.has_value(), c.accepted) << c.body;
        // The row was refused as expected, so there is no record to compare.
        if (!read) continue;
        // Presence is compared first, so a value missing on one side fails here and is not lost
        // when the comparison below is skipped.
        EXPECT_EQ(read->token.has_value(), c.token.has_value()) << c.body;
        if (read->token && c.token) {
            EXPECT_EQ(read->token->view(), *c.token) << c.body;
        }
        EXPECT_EQ(read->segreto_dispositivo.has_value(), c.segreto_dispositivo.has_value())
            << c.body;
        if (read->segreto_dispositivo && c.segreto_dispositivo) {
            EXPECT_EQ(read->segreto_dispositivo->view(), *c.segreto_dispositivo) << c.body;
        }
        EXPECT_EQ(read->scade_epoch, c.scade_epoch) << c.body;
    }
}

}  // namespace
}  // namespace velmora::cp_client::second_factor_records_test
