/*
 * Checks how the local account is created and unlocked, mostly through the page's commands and,
 * where overlap or full cost matters, by running the creation coroutine directly. Each test starts
 * on the fixture's empty data space and compares the answer with what the store and the session
 * then hold. A creation leaves the session unlocked, so a test that needs a locked one clears the
 * user key and the local space first.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/create_local_account.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::account_commands_test {
namespace {

using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::failed;
using testing::kCheapKdf;

constexpr std::string_view kPassword = "una-password";

const nlohmann::json& password_args() {
    // The doubled braces make a JSON object: nlohmann reads a list of pairs that begin with a
    // string as keys and values.
    static const nlohmann::json args = {{"password", std::string(kPassword)}};
    return args;
}

class LocalAccount : public AccountCommandsTest {
  protected:
    void put(std::string_view key, const std::vector<std::uint8_t>& bytes) {
        // A failed ASSERT returns from this helper only; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(run_task(state->session.session.local_store->put(key, bytes)));
    }
    // Through the back end: the store itself refuses to remove the account's records.
    void remove(std::string_view key) {
        (void)run_task(state->session.session.local_backend->remove(key));
        // The removal's own result is dropped, since the key may already be absent; what counts is
        // that nothing is stored under it.
        ASSERT_FALSE(stored(key)) << key;
    }
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded with
    // EXPECT and a default record returned, which keeps the missing one from being dereferenced.
    [[nodiscard]] state::AccountRecord stored_record() {
        auto record = run_task(state::load_account_record(state->session.session.local_store));
        EXPECT_TRUE(record) << record.error().message();
        return record ? *record : state::AccountRecord{};
    }
    [[nodiscard]] bool unlocked() const {
        const auto& session = state->session.session;
        return session.user_key && session.local_space;
    }
};

TEST_F(LocalAccount, HasAccountFollowsTheCreationAndPutsALoneCopyBack) {
    EXPECT_EQ(page.call("has_account"), "false");
    EXPECT_EQ(page.call("trashed_disks", {{"space", "local"}}), failed("Non autenticato."));
    EXPECT_EQ(page.call("create", password_args()), "null");
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(page.call("has_account"), "true");
    // The new session serves the disk commands without a sign-in; the cloud is not linked.
    EXPECT_EQ(page.call("trashed_disks", {{"space", "local"}}), "[]");
    EXPECT_EQ(page.call("trashed_disks", {{"space", "cloud"}}),
              failed("Non connesso a un account Velmora."));
    EXPECT_TRUE(timing_events("login.").empty()) << "creation prepares no catalog";

    // Taken before the main record goes, to compare with what is put back.
    const auto copy = run_task(state->session.session.local_store->get("account.bak"));
    ASSERT_TRUE(copy);
    remove("account");
    // This call does the repair itself: it finds only the copy and writes "account" back, with the
    // same bytes as the next line checks.
    EXPECT_EQ(page.call("has_account"), "true");
    EXPECT_EQ(run_task(state->session.session.local_store->get("account")), copy);
    // The first login after the repair answers true and the second false, so the restore is
    // reported once.
    EXPECT_EQ(page.call("login", password_args()), "true");
    EXPECT_EQ(page.call("login", password_args()), "false");
}

TEST_F(LocalAccount, ShortPasswordsAreRefusedAndWriteNothing) {
    // An empty password has its own text; a single blank is not empty and is refused for its
    // length.
    const struct {
        std::string password;
        std::string error;
    } refusals[] = {
        {"", app::i18n_error("err.pw.vuota", {}, "La password non può essere vuota.")},
        {" ",
         app::i18n_error("err.pw.min8", {}, "La nuova password deve avere almeno 8 caratteri.")},
        {"1234567",
         app::i18n_error("err.pw.min8", {}, "La nuova password deve avere almeno 8 caratteri.")},
        // Seven code points in fourteen bytes.
        {"àèìòùáé",
         app::i18n_error("err.pw.min8", {}, "La nuova password deve avere almeno 8 caratteri.")},
    };
    // The cases share one data space, so a refusal that wrote a record would also spoil the cases
    // after it.
    for (const auto& c : refusals) {
        EXPECT_EQ(page.call("create", {{"password", c.password}}), failed(c.error)) << c.password;
        EXPECT_FALSE(stored("account")) << c.password;
        EXPECT_FALSE(stored("account.bak")) << c.password;
        EXPECT_FALSE(unlocked()) << c.password;
    }
    // Eight code points in sixteen bytes, exactly the minimum, so the limit counts characters and
    // not bytes.
    const std::string accented = "àèìòùáéí";
    EXPECT_EQ(page.call("create", {{"password", accented}}), "null");
    EXPECT_EQ(page.call("login", {{"password", accented}}), "false");
    // The record carries the fixture's cheap costs, which shows that the command takes them from
    // the account settings.
    EXPECT_EQ(stored_record().kdf, kCheapKdf);
}

TEST_F(LocalAccount, ASecondCreationIsRefusedAndLeavesTheSessionAsItWas) {
    ASSERT_EQ(page.call("create", password_args()), "null");
    const auto key = state->session.session.user_key;
    const auto record = run_task(state->session.session.local_store->get("account"));
    // The password differs from the first, so a creation that went through would change both the
    // key and the record.
    EXPECT_EQ(page.call("create", {{"password", "un'altra-password"}}),
              failed("account già esistente"));
    EXPECT_EQ(state->session.session.user_key, key);
    EXPECT_EQ(run_task(state->session.session.local_store->get("account")), record);
}

TEST_F(LocalAccount, OfTwoCreationsAtOnceExactlyOneSucceeds) {
    // The fixture's runtime has a single thread; a pool of two lets the creations really overlap.
    boost::asio::thread_pool callers(2);
    auto first =
        boost::asio::co_spawn(callers, create_local_account(*state, "prima-password", kCheapKdf),
                              boost::asio::use_future);
    auto second =
        boost::asio::co_spawn(callers, create_local_account(*state, "seconda-password", kCheapKdf),
                              boost::asio::use_future);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto one = first.get();
    const auto other = second.get();
    // Exactly one holds a value; two successes or two refusals both fail here.
    EXPECT_NE(one.has_value(), other.has_value());
    EXPECT_EQ(one ? other.error() : one.error(), "account già esistente");
    const std::string winner = one ? "prima-password" : "seconda-password";
    // The stored record must open with the winner's password and give the very key the session
    // holds, so the record and the session come from the same creation and the loser overwrote
    // neither.
    const auto opened = run_task(state::unlock_account(state->session.session.local_store, winner));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::ranges::equal(opened->view(), state->session.session.user_key->view()));
}

TEST_F(LocalAccount, AtTheDefaultCostTheRecordGetsTheFullCostsAndAFreshSalt) {
    // Called directly: at 256 MiB a loaded machine may take longer than the page waits.
    auto created = boost::asio::co_spawn(
        runtime, create_local_account(*state, kPassword, app::AccountSettings{}.kdf),
        boost::asio::use_future);
    ASSERT_EQ(created.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ASSERT_TRUE(created.get());
    const state::AccountRecord record = stored_record();
    // These are the costs of a default AccountSettings, not the fixture's cheap ones: 262144 KiB /
    // 1024 = 256 MiB.
    EXPECT_EQ(record.kdf, (crypto::KdfParams{.m_cost = 262144, .t_cost = 3, .p_cost = 1}));
    EXPECT_EQ(record.salt.size(), 16U);
    // A salt that was never filled in would equal the value-initialised one.
    EXPECT_NE(record.salt, crypto::Salt{});
    EXPECT_FALSE(record.recovery);
}

TEST_F(LocalAccount, AFailedUnlockAnswersItsTextAndChangesNothing) {
    ASSERT_EQ(page.call("create", password_args()), "null");
    // The creation serves only to obtain a valid record, from which the stored ones below are
    // derived.
    const state::AccountRecord good = stored_record();
    // Only the memory cost differs from the good record and the password stays right, so the
    // refusal can come from the cost alone.
    state::AccountRecord weak = good;
    weak.kdf.m_cost = 4;
    std::vector<std::uint8_t> undecodable = state::encode_account_record(3, good);
    // Without its last 60 bytes the body no longer decodes, and the expected text is the
    // deserialisation error, not the one for a newer container.
    undecodable.resize(undecodable.size() - 60);

    // The wrong password and the newer container use the same good record, encoded as version 3
    // and as version 99, so each case has a single cause of failure.
    const struct {
        const char* what;
        std::optional<std::vector<std::uint8_t>> record;  // none: no account at all
        std::string password;
        std::string error;  // the answer, or its beginning when it ends in "…"
    } cases[] = {
        {"wrong password", state::encode_account_record(3, good), "sbagliata-davvero",
         "autenticazione: password errata o record corrotto"},
        {"no account", std::nullopt, std::string(kPassword), "nessun account configurato"},
        {"newer container", state::encode_account_record(99, good), std::string(kPassword),
         "I dati di questa installazione non sono leggibili da questa versione di Velmora: "
         "probabilmente sono stati usati con una versione più recente. Aggiorna l'app e "
         "riprova."},
        {"undecodable body", undecodable, std::string(kPassword),
         "(de)serializzazione dello stato: …"},
        {"memory cost 4", state::encode_account_record(3, weak), std::string(kPassword),
         "crypto: …"},
    };
    for (const auto& c : cases) {
        // The creation above left the session open, and without this reset the check for a locked
        // session would fail whatever the login did.
        state->session.session.user_key.reset();
        state->session.session.local_space.reset();
        remove("account");
        // The copy must go too: a lone copy is put back as the account, and the case without an
        // account would then find one.
        remove("account.bak");
        if (c.record) put("account", *c.record);
        // Starts the log afresh, so the timing check below sees this login's lines alone.
        std::filesystem::remove(log_path());

        const auto answer = page.call("login", {{"password", c.password}});
        ASSERT_FALSE(answer.ok) << c.what;
        if (c.error.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length is measured: "crypto: …"
            // leaves "crypto: " as the required beginning.
            const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(answer.text.starts_with(start)) << c.what << ": " << answer.text;
        } else {
            EXPECT_EQ(answer.text, c.error) << c.what;
        }
        EXPECT_FALSE(unlocked()) << c.what;
        // A refused login must stop before any timed step, so not one timing line may appear.
        EXPECT_TRUE(log_lines("[timing]").empty()) << c.what << ": " << log_text();
        EXPECT_FALSE(app::watch_running.load()) << c.what << ": no task started";
    }
}

}  // namespace
}  // namespace velmora::commands::account_commands_test
