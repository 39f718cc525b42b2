#include <gtest/gtest.h>

#include <velmora/cp-client/sign_in_records.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::sign_in_records_test {
namespace {

TEST(SignInRecords, WritersGiveTheExactBodies) {
    EXPECT_EQ(json_email_request({.email = "anna@esempio.it", .request = {1, 2, 255}}),
              R"({"email":"anna@esempio.it","request":[1,2,255]})");
    EXPECT_EQ(json_email_upload({.email = "anna@esempio.it", .upload = {}}),
              R"({"email":"anna@esempio.it","upload":[]})");
    EXPECT_EQ(json_login_finish(
                  {.login_id = "L1", .finalization = {9}, .segreto_dispositivo = std::nullopt}),
              R"({"login_id":"L1","finalization":[9],"segreto_dispositivo":null})");
    const LoginFinishReq trusted{.login_id = "L1",
                                 .finalization = {9},
                                 .segreto_dispositivo = crypto::LockedText("s3greto")};
    EXPECT_EQ(json_login_finish(trusted),
              R"({"login_id":"L1","finalization":[9],"segreto_dispositivo":"s3greto"})");
}

TEST(SignInRecords, AWriterRefusesAnAddressThatIsNotUtf8) {
    EXPECT_FALSE(json_email_request({.email = "anna\xE9@esempio.it", .request = {1}}).has_value());
}

TEST(SignInRecords, ReadsTheStartAnswers) {
    const struct {
        std::string_view body;
        std::optional<std::vector<std::uint8_t>> response;
    } register_cases[] = {
        {R"({"response":[1,2,255]})", std::vector<std::uint8_t>{1, 2, 255}},
        {R"({"response":[]})", std::vector<std::uint8_t>{}},
        {R"([[4]])", std::vector<std::uint8_t>{4}},
        {R"({"response":[7],"versione":{"x":[1,2]}})", std::vector<std::uint8_t>{7}},
        {R"({"response":"AQL/"})", std::nullopt},
        {R"({"response":[1,256]})", std::nullopt},
        {R"({"response":[-1]})", std::nullopt},
        {R"({"response":[1.5]})", std::nullopt},
        {R"({"response":[1],"response":[1]})", std::nullopt},
        {R"({"Response":[1]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"response":[1]}x)", std::nullopt},
    };
    for (const auto& c : register_cases) {
        const JsonResult<RegisterStartResp> read = read_register_start_resp(body_of(c.body));
        EXPECT_EQ(read.has_value(), c.response.has_value()) << c.body;
        if (read && c.response) {
            EXPECT_EQ(read->response, *c.response) << c.body;
        }
    }

    const struct {
        std::string_view body;
        bool accepted;
    } login_cases[] = {
        {R"({"login_id":"L1","response":[1]})", true},
        {R"(["L1",[1]])", true},
        {R"({"response":[1]})", false},
        {R"({"login_id":"L1"})", false},
        {R"({"login_id":null,"response":[1]})", false},
        {R"(["L1","L2"])", false},
        {R"(["L1"])", false},
        {R"(["L1",[1],null])", false},
    };
    for (const auto& c : login_cases) {
        const JsonResult<LoginStartResp> read = read_login_start_resp(body_of(c.body));
        EXPECT_EQ(read.has_value(), c.accepted) << c.body;
        if (read) {
            EXPECT_EQ(read->login_id, "L1");
            EXPECT_EQ(read->response, std::vector<std::uint8_t>{1});
        }
    }
}

TEST(SignInRecords, ReadsTheSignInOutcome) {
    const struct {
        std::string_view body;
        bool accepted;
        std::optional<std::string_view> token;
        std::optional<std::string_view> mfa_ticket;
        std::optional<std::uint64_t> scade_epoch;
    } cases[] = {
        {R"({})", true, {}, {}, {}},
        {R"({"token":null,"mfa_ticket":null,"scade_epoch":null})", true, {}, {}, {}},
        {R"({"token":"T","scade_epoch":1700000000})", true, "T", {}, 1700000000},
        {R"({"mfa_ticket":"M","nuovo":[1]})", true, {}, "M", {}},
        {R"(["T"])", true, "T", {}, {}},
        {R"([])", true, {}, {}, {}},
        {R"([null,"M",5])", true, {}, "M", 5},
        {R"([null,"M",5,null])", false, {}, {}, {}},
        {R"({"token":"T","token":"T"})", false, {}, {}, {}},
        {R"({"token":1})", false, {}, {}, {}},
        {R"({"scade_epoch":-1})", false, {}, {}, {}},
        {R"({"scade_epoch":1.7e9})", false, {}, {}, {}},
        {R"({"scade_epoch":"1700000000"})", false, {}, {}, {}},
        {R"("T")", false, {}, {}, {}},
        {R"({} {})", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const JsonResult<LoginFinishResp> read = read_login_finish_resp(body_of(c.body));
        ASSERT_EQ(read.has_value(), c.accepted) << c.body;
        if (!read) continue;
        EXPECT_EQ(read->token.has_value(), c.token.has_value()) << c.body;
        if (read->token && c.token) {
            EXPECT_EQ(read->token->view(), *c.token) << c.body;
        }
        EXPECT_EQ(read->mfa_ticket, c.mfa_ticket) << c.body;
        EXPECT_EQ(read->scade_epoch, c.scade_epoch) << c.body;
    }
}

}  // namespace
}  // namespace velmora::cp_client::sign_in_records_test
