/*
 * Drives the three MFA settings calls against a service with scripted answers, and checks the
 * result, the request sent and the session state left behind. Changing the policy and removing a
 * passkey share one table because they judge an answer alike: 403 is a successful result that asks
 * for a step-up. Listing the passkeys treats 403 as a failure instead. The session expiry and the
 * expired flag live outside the client, behind free functions in `storage`, so the table sets them
 * anew for each case.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/mfa_settings.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::mfa_settings_test {
namespace {

using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::run_task;
using testing::RouteFault;

// The expiry in place before each call. It differs from the 1900000000 in the scripted answers, so
// the value found afterwards tells whether the answer's expiry was stored.
constexpr std::uint64_t kKnownExpiry = 1'800'000'000;

// One answer to PUT "/v1/mfa/policy" or DELETE "/v1/mfa/passkey", and what it must give.
struct ChangeCase {
    const char* name;
    unsigned status;
    std::string body;
    std::optional<bool> step_up;  // the result, or a failure of `kind`
    StorageErrorKind kind = StorageErrorKind::Backend;
    bool expiry_recorded = false;  // the answer's "x-session-expires" was stored
    bool marked_expired = false;
};

// The 403 row is the one where the answer's expiry must not be stored, and the 401 row is the one
// that must also mark the session expired. The `{}` in the two success rows only fills the place
// of `kind`, which is not looked at when a result is expected.
const ChangeCase kChangeCases[] = {
    {"403", 403, "serve una verifica", true},
    {"204 empty", 204, "", false, {}, true},
    {"200 with a body", 200, R"({"errore":"ignorato"})", false, {}, true},
    {"302", 302, "", std::nullopt, StorageErrorKind::Backend, true},
    {"304", 304, "", std::nullopt, StorageErrorKind::Backend, true},
    {"401", 401, "", std::nullopt, StorageErrorKind::SessionExpired, true, true},
    {"409", 409, "", std::nullopt, StorageErrorKind::Backend, true},
    {"500", 500, "", std::nullopt, StorageErrorKind::Backend, true},
};

TEST(MfaSettings, PolicyAndRemovalAnswersAreJudgedStepUpFirst) {
    SignedInService fixture;
    for (const bool removal : {false, true}) {
        for (const ChangeCase& c : kChangeCases) {
            SCOPED_TRACE(std::string(removal ? "delete " : "policy ") + c.name);
            // The reset has to come before the known expiry is set, as it clears what the
            // preceding row left. Without it the expired flag from the 401 row would still be set
            // in the 409 row.
            storage::reset_session_state();
            storage::set_session_expiry(kKnownExpiry);
            fixture.service.clear_faults();
            fixture.service.script(
                RouteFault{.method = removal ? "DELETE" : "PUT",
                           .path = removal ? "/v1/mfa/passkey" : "/v1/mfa/policy",
                           .status = c.status,
                           .body = c.body,
                           .session_expires = "1900000000"});
            // Both calls return `Result<StepUp>`, so the checks below serve the two alike.
            const Result<StepUp> result =
                removal ? run_task(delete_passkey(*fixture.client, "id-1"))
                        : run_task(set_mfa_policy(*fixture.client, MfaPolicy::Settimanale));
            if (c.step_up) {
                // An assertion that stops the test, because the next line dereferences the result.
                ASSERT_TRUE(result) << result.error().message();
                EXPECT_EQ(result->step_up_required, *c.step_up);
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().kind, c.kind);
            }
            // For the 204 row this expects 1900000000 from the answer; for the 403 row it expects
            // 1800000000, the value set before the call.
            EXPECT_EQ(storage::session_expiry(),
                      c.expiry_recorded ? std::uint64_t{1'900'000'000} : kKnownExpiry);
            EXPECT_EQ(storage::session_expired(), c.marked_expired);
        }
    }
    // Policy changes run before removals, so the first recorded request is a PUT and carries the
    // policy body.
    const auto requests = fixture.service.requests();
    EXPECT_EQ(requests.front().body, R"({"politica":"Settimanale"})");
    EXPECT_EQ(requests.front().headers.at("content-type"), "application/json");
    EXPECT_EQ(requests.front().headers.at("authorization"),
              "Bearer " + std::string(fixture.client->token()->view()));
}

// In form encoding a space becomes "+" and "&" becomes "%26". Sent raw, the "&" in "a b&c" would
// end the parameter, and the service would read the id as "a b".
TEST(MfaSettings, APasskeyIdIsFormEncodedSoTheServiceGetsItUnchanged) {
    SignedInService fixture;
    fixture.service.script(
        RouteFault{.method = "DELETE", .path = "/v1/mfa/passkey", .status = 204});
    ASSERT_TRUE(run_task(delete_passkey(*fixture.client, "a b&c")));
    EXPECT_EQ(fixture.service.requests().back().target, "/v1/mfa/passkey?id=a+b%26c");
}

// A line feed after the record is accepted, but a second value or a missing "politica" is a
// decoding failure. The 403 row carries a valid list as its body, so its failure can come only
// from the status.
TEST(MfaSettings, ThePasskeyListIsOneRecordAnd403IsAFailureThere) {
    SignedInService fixture;
    const std::string list =
        R"({"passkey":[{"id":"k1","nome":"Portatile","creata":1700000000}],"politica":"Mensile"})";
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::optional<std::size_t> passkeys;  // the list's length, or a Backend failure
        std::string failure_start = {};
    };
    const Case cases[] = {
        {"one passkey", 200, list, 1},
        {"followed by a line feed", 200, list + "\n", 1},
        {"empty list", 200, R"({"passkey":[],"politica":"Mai"})", 0},
        {"a second value", 200, list + "{}", std::nullopt, std::string(kDecodeError)},
        {"not the record", 200, R"({"passkey":[]})", std::nullopt, std::string(kDecodeError)},
        {"403", 403, list, std::nullopt, "HTTP status client error (403 Forbidden)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the preceding row's script, so that the answer comes from this row alone.
        fixture.service.clear_faults();
        fixture.service.script(RouteFault{
            .method = "GET", .path = "/v1/mfa/passkeys", .status = c.status, .body = c.body});
        const Result<PasskeysResp> result = run_task(list_passkeys(*fixture.client));
        if (c.passkeys) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(result->passkey.size(), *c.passkeys);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, StorageErrorKind::Backend);
            // The table fixes only the beginning of the detail; the rest is printed when the check
            // fails.
            EXPECT_TRUE(result.error().detail.starts_with(c.failure_start))
                << result.error().detail;
        }
    }
    // The table checks only the length of the list, so one more read compares the contents, field
    // by field and with the policy.
    fixture.service.clear_faults();
    fixture.service.script(RouteFault{.method = "GET", .path = "/v1/mfa/passkeys", .body = list});
    const Result<PasskeysResp> read = run_task(list_passkeys(*fixture.client));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->passkey[0], (PasskeyInfo{"k1", "Portatile", 1'700'000'000}));
    EXPECT_EQ(read->politica, MfaPolicy::Mensile);
}

// The client is made directly, without `SignedInService`, because nothing may answer at this
// address. A refused connection must give exactly the offline error in each call, not a `Backend`
// failure.
TEST(MfaSettings, AServiceThatRefusesTheConnectionIsOfflineForAllThree) {
    const std::shared_ptr<CpClient> client = cp_client_new(
        closed_base_url(), crypto::LockedText("sessione-1"), short_client(std::chrono::seconds(2)));
    const Result<PasskeysResp> listed = run_task(list_passkeys(*client));
    const Result<StepUp> policy = run_task(set_mfa_policy(*client, MfaPolicy::Mai));
    const Result<StepUp> removal = run_task(delete_passkey(*client, "k1"));
    EXPECT_EQ(listed, std::unexpected(StorageError::offline()));
    EXPECT_EQ(policy, std::unexpected(StorageError::offline()));
    EXPECT_EQ(removal, std::unexpected(StorageError::offline()));
}

}  // namespace
}  // namespace velmora::cp_client::mfa_settings_test
