/*
 * Checks that a password change moves the OPAQUE sign-in, the service's account record and the
 * local record together, or leaves them all on the current password. The fixture runs the page
 * command against a scripted service, then opened_by tries a password on the three places
 * independently. Faults are scripted before the command and cleared before the service is probed,
 * so that a probe sees the stored state and not the fault. Request indices show what was sent and
 * in which order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/text_bytes.hpp>

#include "../unchangeable_path.hpp"
#include "account_fixture.hpp"

namespace velmora::commands::change_password_test {
namespace {

using cp_client::testing::RouteFault;
using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::failed;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kCurrent = "una-password";
constexpr std::string_view kNew = "la-nuova-password";

std::string connect_first() {
    return app::i18n_error(
        "err.cloud.connettiti_per_pw", {},
        "Connettiti al tuo account Velmora per cambiare la password: la modifica deve aggiornare "
        "anche il cloud, altrimenti l'accesso al cloud resterebbe sulla vecchia password.");
}

// The service's error appears twice, as the parameter of the translated message and at the end of
// the fallback text, and both must match.
std::string service_password_failed(std::string_view error) {
    const app::ErrorParameter parameters[] = {{"errore", error}};
    return app::i18n_error("err.cloud.pw_cambio", parameters,
                           "Cambio password cloud non riuscito: " + std::string(error));
}

// A start answer whose response holds `count` bytes.
std::string start_answer_of(std::size_t count) {
    // The bytes become a JSON array of numbers; the value 7 is mere filler, as only the length
    // matters to the tests.
    return nlohmann::json{{"response", std::vector<int>(count, 7)}}.dump();
}

// Which password opens each of the three: the OPAQUE sign-in, the service's copy, the local copy.
struct Opens {
    bool sign_in = false;
    bool service_copy = false;
    bool local_copy = false;
    bool operator==(const Opens&) const = default;
};

// The expected result for the password in force; a default Opens{}, all false, is the one for a
// password that must open nothing.
constexpr Opens kEverything{true, true, true};

class ChangePassword : public AccountCommandsTest {
  protected:
    void SetUp() override { ASSERT_EQ(page.call("create", {{"password", kCurrent}}), "null"); }

    void connect() { connect_new_account(kEmail, kCurrent); }

    // The defaults make a valid change, so a test overrides only the argument it wants refused.
    testing::Answer change(std::string_view current = kCurrent, std::string_view next = kNew) {
        return page.call("change_password", {{"current", current}, {"newPassword", next}});
    }

    // Tries the password from outside the command, without relying on what the session holds in
    // memory. The probes send requests of their own, so a test that compares totals must read them
    // before calling this.
    Opens opened_by(std::string_view password) {
        Opens opens;
        const auto login = run_task(cp_client::opaque_login(
            service.base_url(), kEmail, text_bytes(password), nullptr,
            {.http = std::nullopt, .config = {.ksf = cp_client::identity_ksf}}));
        // A login may succeed and still end in another outcome; only a full session counts as
        // signed in.
        opens.sign_in =
            login && std::holds_alternative<cp_client::LoginOutcome::Session>(login->value);
        // A client with a freshly issued token keeps this probe working even when the session's
        // own client has been reset or its token refused.
        const auto service_copy =
            cp_client::cp_client_new(service.base_url(), crypto::LockedText(service.issue_token()));
        opens.service_copy = run_task(state::unlock_account(service_copy, password)).has_value();
        opens.local_copy =
            run_task(state::unlock_account(session().local_store, password)).has_value();
        return opens;
    }

    // The index of each request, in the order served, whose method and target are given.
    [[nodiscard]] std::vector<std::size_t> indices_of(std::string_view method,
                                                      std::string_view target) const {
        std::vector<std::size_t> found;
        const auto requests = service.requests();
        for (std::size_t at = 0; at < requests.size(); ++at) {
            // The target is compared whole, query included, so "/v1/blob?key=account" does not
            // match the request for "account.bak".
            if (requests[at].method == method && requests[at].target == target) found.push_back(at);
        }
        return found;
    }

    // Not const, because tests reset the local space or the cloud client to reach states that
    // commands alone would not give.
    app::Session& session() { return state->session.session; }
};

TEST_F(ChangePassword, LocallyNothingIsSentAndTheRecoveryKeyStaysValid) {
    // Made before the change and used after it, which shows that the new password record keeps the
    // recovery part.
    const auto key = page.call("generate_recovery", {{"current", kCurrent}});
    ASSERT_TRUE(key.ok);
    // Seven characters, one below the minimum of eight, with the right current password, so length
    // is the only ground for refusal.
    EXPECT_EQ(change(kCurrent, "1234567"),
              failed(app::i18n_error("err.pw.min8", {},
                                     "La nuova password deve avere almeno 8 caratteri.")));
    EXPECT_EQ(change("non-questa"), failed("Password attuale non corretta."));
    EXPECT_EQ(change(), "null");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(run_task(state::unlock_account(session().local_store, kNew)));
    EXPECT_FALSE(run_task(state::unlock_account(session().local_store, kCurrent)));
    // The answer is JSON text, so the key is parsed to drop its quotes before it is sent back as
    // an argument.
    EXPECT_EQ(page.call("recover", {{"recoveryKey", nlohmann::json::parse(key.text)},
                                    {"newPassword", "ancora-un-altra"}}),
              "null");

    // Signed out: refused before the record is looked at.
    session().local_space.reset();
    // After the recovery kNew is no longer the current password, so reading the record would give
    // the wrong-password error; the sign-in error proves that this check comes first.
    EXPECT_EQ(change(kNew, "qualunque-altra"),
              failed(app::i18n_error("err.non_autenticato", {}, "Non autenticato.")));
}

TEST_F(ChangePassword, ALinkWithoutAClientRefusesBeforeReadingAnything) {
    link_to(std::string(kEmail));
    EXPECT_EQ(change(), failed(connect_first())) << "linked in config.json, no cloud session";
    connect();
    // Leaves a cloud session without a client, a different state from the link without any cloud
    // session tried above.
    session().cloud->client.reset();
    // Counted after connect, whose own requests would otherwise hide whether the refused change
    // sent something.
    const std::size_t sent = service.requests().size();
    EXPECT_EQ(change(), failed(connect_first())) << "a cloud session opened from the cache";
    EXPECT_EQ(service.requests().size(), sent);
    EXPECT_TRUE(run_task(state::unlock_account(session().local_store, kCurrent)));
}

TEST_F(ChangePassword, EveryStopLeavesTheCurrentPasswordOpeningEverything) {
    connect();
    ASSERT_EQ(opened_by(kCurrent), kEverything);
    const std::string copy_error_key = "err.cloud.identita_aggiorna";
    // The rows follow the change from its first request to its last. The 63 and 65 byte answers
    // lie on either side of 64, and both must stop before finish is sent. For the missing copy,
    // account and account.bak both answer 404, so neither can supply the record. In the last row
    // finish has gone through when saving the copy fails, so the service has to be taken back.
    const struct {
        const char* what;
        std::vector<RouteFault> faults;
        std::optional<std::string> answer;  // none: only the key is checked
        std::string key;
        bool finish_sent;
    } cases[] = {
        {"start 401",
         {{.method = "POST", .path = "/v1/password/start", .status = 401}},
         service_password_failed("sessione scaduta: rifai l'accesso"),
         "err.cloud.pw_cambio",
         false},
        {"start answer of 63 bytes",
         {{.method = "POST", .path = "/v1/password/start", .body = start_answer_of(63)}},
         {},
         "err.cloud.pw_cambio",
         false},
        {"start answer of 65 bytes",
         {{.method = "POST", .path = "/v1/password/start", .body = start_answer_of(65)}},
         {},
         "err.cloud.pw_cambio",
         false},
        {"finish 500",
         {{.method = "POST", .path = "/v1/password/finish", .status = 500}},
         {},
         "err.cloud.pw_cambio",
         true},
        {"service copy missing",
         {{.method = "GET", .path = "/v1/blob", .key = "account", .status = 404},
          {.method = "GET", .path = "/v1/blob", .key = "account.bak", .status = 404}},
         {},
         copy_error_key,
         false},
        {"service copy put fails",
         {{.method = "PUT", .path = "/v1/blob", .key = "account", .status = 500}},
         {},
         copy_error_key,
         true},
    };
    for (const auto& c : cases) {
        // The expired mark outlives a case: without this reset, the 401 of the first row would
        // still be seen by the rows after it.
        storage::reset_session_state();
        for (const auto& fault : c.faults) service.script(fault);
        // The service keeps its requests across rows, so each row compares with the counts taken
        // just before its change.
        const std::size_t starts = indices_of("POST", "/v1/password/start").size();
        const std::size_t finishes = indices_of("POST", "/v1/password/finish").size();
        const auto answer = change();
        // Must come before opened_by: with the 404 on the account record still scripted, the probe
        // of the service's copy would fail whatever the password.
        service.clear_faults();
        ASSERT_FALSE(answer.ok) << c.what;
        if (c.answer) {
            EXPECT_EQ(answer, failed(*c.answer)) << c.what;
        }
        EXPECT_EQ(testing::parse_error_string(answer.text).key, c.key) << c.what;
        // c.what is a char pointer, so one side is made a string_view to compare the text and not
        // the addresses. Only the 401 may mark the session as expired.
        EXPECT_EQ(storage::session_expired(), c.what == std::string_view("start 401")) << c.what;
        // Applies to the missing copy alone: the copy is read before the password change starts,
        // so a record that cannot be loaded stops everything while there is nothing to undo.
        if (c.key == copy_error_key && !c.finish_sent) {
            EXPECT_EQ(indices_of("POST", "/v1/password/start").size(), starts)
                << c.what << ": nothing sent";
        }
        // Asks only whether the count grew, since putting the old password back may send a finish
        // of its own.
        EXPECT_EQ(indices_of("POST", "/v1/password/finish").size() > finishes, c.finish_sent)
            << c.what;
        EXPECT_EQ(opened_by(kCurrent), kEverything) << c.what;
        // Checked as well as the current password, because a half-finished change could leave one
        // of the three open to the new one.
        EXPECT_EQ(opened_by(kNew), Opens{}) << c.what;
    }
    // Leaves no expired mark behind for the tests that run later in the same process.
    storage::reset_session_state();
}

TEST_F(ChangePassword, AFailedLocalWriteTakesTheServiceBackToTheCurrentPassword) {
    connect();
    std::filesystem::path record_folder;
    // Finds the folder by looking for the file named "account", so the test does not depend on the
    // layout of the space. If there is no such file the path stays empty and the assertion stops
    // the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(space_dir())) {
        if (entry.path().filename() == "account") record_folder = entry.path().parent_path();
    }
    ASSERT_FALSE(record_folder.empty());
    // Freezes the folder that holds the record, so the local write fails after the service has
    // already taken the new password.
    const testing::UnchangeablePath frozen(record_folder);
    if (!frozen.made()) GTEST_SKIP() << "the record folder cannot be made unchangeable here";
    const auto answer = change();
    ASSERT_FALSE(answer.ok);
    // A storage failure reaches the page as plain text, not as a translated message with a key.
    EXPECT_EQ(testing::parse_error_string(answer.text).form, testing::ErrorForm::Plain);
    EXPECT_TRUE(answer.text.starts_with("storage: ")) << answer.text;
    // All three must be back, which for the service means a second password change and a second
    // save of its copy.
    EXPECT_EQ(opened_by(kCurrent), kEverything);
    EXPECT_EQ(opened_by(kNew), Opens{});
    EXPECT_TRUE(log_lines("[shell] change_password").empty()) << "the putting back succeeded";
}

// The service took the new password but its answer was lost: asked which password it takes,
// the change is finished and the new password opens all three.
TEST_F(ChangePassword, ALostAnswerToTheServicesChangeIsFinished) {
    connect();
    service.script({.method = "POST", .path = "/v1/password/finish", .cut_body = true});
    EXPECT_EQ(change(), "null");
    service.clear_faults();
    EXPECT_EQ(opened_by(kNew), kEverything);
    EXPECT_EQ(opened_by(kCurrent), Opens{});
    // Exactly one line: the lost answer is recorded as a change completed afterwards, although the
    // page receives the ordinary success.
    EXPECT_EQ(log_lines("[shell] change_password: completato dopo").size(), 1U) << log_text();
}

// The service's copy was saved under the new password but no answer came: whatever cannot be
// finished is put back, copy included, so the current password opens all three.
TEST_F(ChangePassword, ACopySavedWithoutAnAnswerIsPutBack) {
    connect();
    // Only the reply is dropped, so the save takes effect and the error alone cannot tell the
    // command whether the copy changed.
    service.script({.method = "PUT", .path = "/v1/blob", .key = "account", .drop_reply = true});
    const auto answer = change();
    service.clear_faults();
    ASSERT_FALSE(answer.ok) << log_text();
    EXPECT_EQ(testing::parse_error_string(answer.text).key, "err.cloud.identita_aggiorna");
    EXPECT_EQ(opened_by(kCurrent), kEverything);
    EXPECT_EQ(opened_by(kNew), Opens{});
}

TEST_F(ChangePassword, InCloudModeThePasswordGoesFirstThenTheCopies) {
    connect();
    // Marks where this change begins in the request list. With 10 requests already served, for
    // example, they hold indices 0 to 9 and the first new one is 10.
    const std::size_t sent = service.requests().size();
    EXPECT_EQ(change(), "null");
    const auto start = indices_of("POST", "/v1/password/start");
    const auto finish = indices_of("POST", "/v1/password/finish");
    const auto copy = indices_of("PUT", "/v1/blob?key=account");
    ASSERT_EQ(start.size(), 1U);
    ASSERT_EQ(finish.size(), 1U);
    ASSERT_FALSE(copy.empty());
    EXPECT_LT(start.front(), finish.front());
    // The last copy is used because connecting may already have saved one; the comparison with
    // sent below proves that it belongs to this change.
    EXPECT_LT(finish.front(), copy.back());
    EXPECT_GE(copy.back(), sent);
    const auto requests = service.requests();
    // Both steps must carry the session's token, since the service has to know whose password is
    // being changed.
    for (const std::size_t at : {start.front(), finish.front()}) {
        const auto header = requests[at].headers.find("authorization");
        ASSERT_NE(header, requests[at].headers.end());
        EXPECT_TRUE(header->second.starts_with("Bearer ")) << header->second;
    }
    EXPECT_EQ(opened_by(kNew), kEverything);
    EXPECT_EQ(opened_by(kCurrent), Opens{});
    EXPECT_TRUE(session().cloud && session().cloud->client) << "the session stays as it was";
}

// Both records are wrapped under one derivation of the new password, so they share its salt;
// a service's copy under a salt of its own is still opened, with a derivation of its own.
TEST_F(ChangePassword, BothRecordsTakeOneDerivationOfTheNewPassword) {
    connect();
    const auto copy_store =
        cp_client::cp_client_new(service.base_url(), crypto::LockedText(service.issue_token()));
    const auto user_key = run_task(state::unlock_account(copy_store, kCurrent));
    const auto copy = run_task(state::load_account_record(copy_store));
    ASSERT_TRUE(user_key && copy);
    // Wraps the same user key under the same password again, keeping the recovery part and the kdf
    // settings, so the service's record differs from the local one in its salt but still opens
    // with kCurrent.
    const auto own_salt =
        state::create_account_secrets(user_key->view(), kCurrent, copy->recovery, copy->kdf);
    ASSERT_TRUE(own_salt && run_task(state::save_account_record(copy_store, *own_salt)));

    EXPECT_EQ(change(), "null");
    EXPECT_EQ(opened_by(kNew), kEverything);
    const auto local_after = run_task(state::load_account_record(session().local_store));
    const auto copy_after = run_task(state::load_account_record(copy_store));
    ASSERT_TRUE(local_after && copy_after);
    // Equal salts show that one derivation served both records, and the next check rules out that
    // the copy simply kept its earlier salt.
    EXPECT_EQ(local_after->salt, copy_after->salt);
    EXPECT_NE(copy_after->salt, own_salt->salt);
}

}  // namespace
}  // namespace velmora::commands::change_password_test
