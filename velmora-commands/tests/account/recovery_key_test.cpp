/*
 * Covers the life of a recovery key: making one from the signed-in account, replacing it,
 * recovering with it under a new password, and passing the changed record on to the service. The
 * tests act through page commands, then look past them at the record's bytes, at a direct unlock
 * with a password and at the puts the service recorded. Making a key needs a session and the
 * current password, while recovering needs the key and the stored record. The fixture starts with
 * no account, so each test creates one when it needs it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <velmora/app/user_error.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::recovery_key_test {
namespace {

using cp_client::testing::RouteFault;
using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::failed;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";
constexpr std::string_view kWrongPasswordText = "autenticazione: password errata o record corrotto";

std::string not_valid() {
    return app::i18n_error(
        "err.recovery.non_valida", {},
        "Recovery key non valida. Controlla di averla copiata per intero, senza spazi in più.");
}

std::string too_short() {
    return app::i18n_error("err.pw.min8", {}, "La nuova password deve avere almeno 8 caratteri.");
}

// The JSON string a call answered, without its quotes.
std::string text_of(const testing::Answer& answer) {
    // Throws when the text is not a JSON string, so it is meant for answers already known to be
    // ok.
    return nlohmann::json::parse(answer.text).get<std::string>();
}

class RecoveryKey : public AccountCommandsTest {
  protected:
    // A failed ASSERT leaves this helper and not the test that called it.
    void create() { ASSERT_EQ(page.call("create", {{"password", kPassword}}), "null"); }

    // The key answered; the command settles its records after its answer, and the next call,
    // which waits for the session mutex, waits for that too.
    std::string generate(std::string_view current = kPassword) {
        const auto answer = page.call("generate_recovery", {{"current", current}});
        EXPECT_TRUE(answer.ok) << answer.text;
        (void)page.call("has_recovery");
        // After a failure the text is an error and not JSON, so an empty key is returned instead
        // of parsing it.
        return answer.ok ? text_of(answer) : std::string();
    }

    // The wait can be raised for a recovery that derives its key at full cost.
    testing::Answer recover(std::string_view key, std::string_view password,
                            std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        return page.call("recover", {{"recoveryKey", key}, {"newPassword", password}}, wait);
    }

    [[nodiscard]] std::vector<std::uint8_t> record_bytes() const {
        auto bytes = run_task(state::read_account_bytes(state->session.session.local_store));
        EXPECT_TRUE(bytes) << bytes.error().message();
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }

    // Does a whole unlock from the store, so the result depends on the record and not on who is
    // signed in on the page.
    [[nodiscard]] bool opens(std::string_view password) const {
        return run_task(state::unlock_account(state->session.session.local_store, password))
            .has_value();
    }

    // This installation's account registered on the service, the cloud online in the session.
    void connect() { connect_new_account(kEmail, kPassword); }

    // The keys of the record puts the service received, in order.
    [[nodiscard]] std::vector<std::string> record_puts() const {
        // Targets are matched whole, so puts of other blobs are left out. A put that the service
        // refuses is still recorded and counted.
        std::vector<std::string> keys;
        for (const auto& request : service.requests()) {
            if (request.method != "PUT") continue;
            if (request.target == "/v1/blob?key=account") keys.emplace_back("account");
            if (request.target == "/v1/blob?key=account.bak") keys.emplace_back("account.bak");
        }
        return keys;
    }

    app::Session& session() { return state->session.session; }
};

TEST_F(RecoveryKey, TheKeyIsMadeOnlyForTheSignedInAccountAndItsPassword) {
    EXPECT_EQ(page.call("has_recovery"), "false") << "no account at all";
    // With no account the answer is that nobody is signed in, not that the password is wrong.
    EXPECT_EQ(page.call("generate_recovery", {{"current", kPassword}}),
              failed(app::i18n_error("err.non_autenticato", {}, "Non autenticato.")));
    create();
    EXPECT_EQ(page.call("has_recovery"), "false") << "an account without a recovery wrap";

    // Taken before the two refused calls: neither a wrong password nor an empty one may change a
    // byte of the record.
    const auto before = record_bytes();
    EXPECT_EQ(page.call("generate_recovery", {{"current", "non-questa"}}),
              failed(std::string(kWrongPasswordText)));
    EXPECT_EQ(page.call("generate_recovery", {{"current", ""}}),
              failed(std::string(kWrongPasswordText)));
    EXPECT_EQ(record_bytes(), before);
    EXPECT_EQ(page.call("has_recovery"), "false");

    const std::string key = generate();
    // 8 groups of 8 digits and 7 hyphens make 71. Counting from zero the hyphens stand at 8, 17,
    // 26 and so on up to 62, which is where at + 1 is a multiple of 9.
    ASSERT_EQ(key.size(), 71U);
    for (std::size_t at = 0; at < key.size(); ++at) {
        if ((at + 1) % 9 == 0) {
            EXPECT_EQ(key[at], '-') << at;
        } else {
            EXPECT_TRUE(std::isdigit(key[at]) || (key[at] >= 'a' && key[at] <= 'f')) << at;
        }
    }
    EXPECT_EQ(page.call("has_recovery"), "true");

    // Signed out, the record is still there but the key is not made.
    session().local_space.reset();
    // The space and the user's key are both dropped to stand for a sign-out. has_recovery still
    // answers true afterwards because it looks at the stored record and not at the session.
    session().user_key.reset();
    EXPECT_EQ(page.call("generate_recovery", {{"current", kPassword}}),
              failed(app::i18n_error("err.non_autenticato", {}, "Non autenticato.")));
    EXPECT_EQ(page.call("has_recovery"), "true");
}

TEST_F(RecoveryKey, ANewKeySupersedesTheOldOne) {
    create();
    const std::string first = generate();
    const std::string second = generate();
    EXPECT_NE(first, second);
    // The old key is tried first, so the success of the new one also shows that the refusal left
    // the record usable.
    EXPECT_EQ(recover(first, "nuova-password"), failed(not_valid()));
    EXPECT_EQ(recover(second, "nuova-password"), "null");
    EXPECT_TRUE(opens("nuova-password"));
}

TEST_F(RecoveryKey, RecoverReadsTheDigitsOfTheKeyWhateverStandsAroundThem) {
    // This key has the right number of valid digits; with no account it gets the same text as a
    // malformed one.
    EXPECT_EQ(recover(std::string(64, 'a'), "nuova-password"), failed(not_valid())) << "no account";
    create();
    const std::string key = generate();
    std::string upper = key;
    // Digits and hyphens come through unchanged, so the letters are the sole difference.
    std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
    std::string bare = key;
    std::erase(bare, '-');
    std::string spaced = key;
    std::ranges::replace(spaced, '-', ' ');
    std::string lines = key;
    std::ranges::replace(lines, '-', '\n');
    // The rows run in order on one account and one key. The first has both a bad key and a short
    // password and answers for the password, so the length is checked before the key. Length
    // counts characters and not bytes: four accented letters are 8 bytes in UTF-8 and are refused,
    // while the eight of the last row pass. Separators may be hyphens, spaces or line breaks, but
    // the text of the saved file around the key is not skipped.
    const struct {
        const char* what;
        std::string key;
        std::string password;
        testing::Answer answer;
    } cases[] = {
        {"7 ASCII characters, bad key", "zz", "1234567", failed(too_short())},
        {"4 accented letters", key, "\u00e8\u00e0\u00f9\u00ec", failed(too_short())},
        {"63 digits", bare.substr(1), "nuova-password", failed(not_valid())},
        {"65 digits", bare + "0", "nuova-password", failed(not_valid())},
        {"the whole saved file",
         "Velmora \u2014 recovery key\n\n\n\n" + key +
             "\n\n\n\n         Serve a rientrare nel tuo spazio.",
         "nuova-password", failed(not_valid())},
        {"as generated", key, "password-uno", {true, "null"}},
        {"upper case", upper, "password-due", {true, "null"}},
        {"without hyphens", bare, "password-tre", {true, "null"}},
        {"spaced", spaced, "password-quattro", {true, "null"}},
        {"over several lines",
         lines,
         "\u00e8\u00e0\u00f9\u00ec\u00e8\u00e0\u00f9\u00ec",
         {true, "null"}},
    };
    // The password that should open the account at this point. A refused row leaves it as it was,
    // so the check in the loop also proves that a refusal changes nothing.
    std::string last_password(kPassword);
    for (const auto& c : cases) {
        EXPECT_EQ(recover(c.key, c.password), c.answer) << c.what;
        if (c.answer.ok) last_password = c.password;
        EXPECT_TRUE(opens(last_password)) << c.what;
    }
    // Each recovery replaces the password: neither the first nor the one set by the last but one
    // recovery opens the account any more.
    EXPECT_FALSE(opens(kPassword));
    EXPECT_FALSE(opens("password-quattro"));
    // Recovering does not use the key up: the same one worked five times and is still there.
    EXPECT_EQ(page.call("has_recovery"), "true");
    // No cloud is linked in this test, so recoveries stay on this computer.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(RecoveryKey, RecoverWritesTheCostsOfTheSettingsNotThoseOfTheOldRecord) {
    create();
    const std::string key = generate();
    // The old record must have been written with costs other than the defaults, or the final
    // comparison would hold whatever recover did.
    ASSERT_NE(run_task(state::load_account_record(session().local_store))->kdf,
              crypto::KdfParams{});
    // Changed after the record was made, so the settings and the record now disagree and the
    // result shows which of the two is followed.
    state->account_settings.kdf = {};
    // The full costs take a few seconds under the sanitizers, longer with other tests beside.
    EXPECT_EQ(recover(key, "nuova-password", std::chrono::seconds(60)), "null");
    EXPECT_EQ(run_task(state::load_account_record(session().local_store))->kdf,
              crypto::KdfParams{});
}

TEST_F(RecoveryKey, TheServiceGetsTheRecordOnlyWhenItIsTheAccountsOwn) {
    create();
    connect();
    // Linking may send records of its own, so counting starts after it.
    std::size_t seen = record_puts().size();
    // Returns the puts received since its last call and moves the mark forward. Each call uses up
    // what it returns, so it is called once for each step.
    const auto puts_since = [&] {
        const auto all = record_puts();
        std::vector<std::string> later(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return later;
    };
    generate();
    EXPECT_EQ(puts_since(),
              (std::vector<std::string>{"account", "account.bak", "account", "account.bak"}))
        << "the record with the new key pending, then settled on it";
    // The service ends up with the same bytes as the local store, so what it holds is the settled
    // record and not the pending one.
    const auto local = record_bytes();
    EXPECT_EQ(service.blob("account"), std::string(local.begin(), local.end()));

    // The service does not take the record: no key is shown and the local record stays.
    service.script({.method = "PUT", .path = "/v1/blob", .key = "account", .status = 500});
    // Called directly because generate() would report the expected refusal as a failure.
    const auto refused = page.call("generate_recovery", {{"current", kPassword}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(puts_since(), (std::vector<std::string>{"account"}))
        << "a failed first put sends no second";
    EXPECT_EQ(record_bytes(), local);
    // The refusal is logged once, and the line names the service as the stage that failed.
    const auto logged = log_lines("[shell] generate_recovery");
    ASSERT_EQ(logged.size(), 1U) << log_text();
    EXPECT_NE(logged.front().find("(servizio)"), std::string::npos) << logged.front();
    // The next step expects no puts at all, and the fault must not have a part in that.
    service.clear_faults();

    // The cloud space under another key: the service's record wraps that key and stays.
    const auto held = service.blob("account");
    // The store and the backend are carried over, so the random key is the one thing that differs
    // from the space before. The command still makes a key, but sends nothing to the service.
    auto& cloud = *session().cloud;
    cloud.space = std::make_shared<const engine::Space>(
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
        cloud.space->record_store(), cloud.space->default_backend());
    generate();
    EXPECT_TRUE(puts_since().empty());
    EXPECT_EQ(service.blob("account"), held);

    // Opened from the cache: no client, nothing sent.
    cloud.client.reset();
    generate();
    EXPECT_TRUE(puts_since().empty());
}

}  // namespace
}  // namespace velmora::commands::recovery_key_test
