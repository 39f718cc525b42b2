/*
 * Runs the providers' connect, cancel, linked and sign-out commands as a page calls them, against
 * a fake provider on loopback and a scripted browser. The fixture sends all three providers to one
 * fake server and gives the redirect listener a free port. A test sets the replies and the
 * browser's play, calls a command, then compares its answer, the requests the provider got and the
 * tokens left in the session. A call blocks until its flow ends, so tests that act on a waiting
 * flow use a second page over the same state and a second thread, and hold back until the browser
 * has been asked to open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>
#include <velmora/commands/storages/provider_connection.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/pkce_pair.hpp>
#include <velmora/storage/provider_settings.hpp>
#include <velmora/storage/testing/free_port.hpp>

#include "../command_page.hpp"
#include "fake_oauth_provider.hpp"
#include "test_browser.hpp"

namespace velmora::commands::provider_connection_test {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::failed;
using testing::TestBrowser;
using Json = nlohmann::json;
using storage::testing::port_free;

// Encodes the expected error with app::i18n_error, so the tests name the key, the parameters and
// the Italian text without spelling out how they are joined.
std::string user_error(std::string_view key, std::vector<app::ErrorParameter> parameters,
                       std::string_view italian) {
    return app::i18n_error(key, parameters, italian);
}

// A command called on a thread of its own, as from a second window; the test waits for its end
// when it leaves.
class CallOnItsOwn {
  public:
    // The thread keeps a reference to the page, which must therefore outlive this object. The
    // command is moved into the closure because the constructor's parameter is gone while the
    // thread still runs.
    CallOnItsOwn(testing::CommandPage& page, std::string command)
        : thread_([this, &page, command = std::move(command)] {
              // The answer is stored before the flag is raised, so whoever sees the flag set knows
              // the call is over and its answer is in place.
              answer_ = page.call(command);
              ended_ = true;
          }) {}
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // would end the whole program.
    ~CallOnItsOwn() { wait(); }
    // The running thread writes through this object's address, so a copy or a move would leave it
    // writing to the wrong place. Declaring the copies deleted also keeps the moves from being
    // generated.
    CallOnItsOwn(const CallOnItsOwn&) = delete;
    CallOnItsOwn& operator=(const CallOnItsOwn&) = delete;

    // Gives the flag itself and not its value, so that a polling loop sees it change.
    [[nodiscard]] const std::atomic<bool>& ended() const { return ended_; }
    // Waits for the answer.
    [[nodiscard]] const Answer& answer() {
        // The join orders the thread's write before this read, which is why answer_ needs no lock.
        wait();
        return *answer_;
    }

  private:
    void wait() {
        // A thread can be joined only once. After answer() has joined it, the destructor finds it
        // no longer joinable and does nothing.
        if (thread_.joinable()) thread_.join();
    }

    // Empty until the call returns; read only after the join.
    std::optional<Answer> answer_;
    std::atomic<bool> ended_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// Members are made in the order written and destroyed in reverse: the page and the state go first,
// while the browser and the provider they were set up with are still there.
class ProviderConnectionTest : public ::testing::Test {
  protected:
    ProviderConnectionTest() {
        // A connect without this key is refused before the browser opens. No test looks at its
        // value, so a random one will do.
        state->session.session.user_key =
            std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
        // One server can stand for all three because their paths differ. The 10 seconds bound a
        // flow whose redirect does not come, so a failing test ends instead of hanging.
        state->provider_connect = {.dropbox_origin = provider.origin(),
                                   .gdrive_origin = provider.origin(),
                                   .onedrive_origin = provider.origin(),
                                   .port = port,
                                   .wait_limit = 10s};
        state->open_with_default_program = browser.opener();
    }

    std::string redirect() const { return "http%3A%2F%2Flocalhost%3A" + std::to_string(port); }

    // Whether the flow opened the browser before its call ended: one that fails first never
    // opens it, and a test waiting for it would wait for ever.
    bool browser_opened_before(const std::atomic<bool>& call_ended) const {
        // Openings are looked at before the flag, so a flow that has already both opened the
        // browser and ended by then still counts as opened.
        while (browser.opened().empty()) {
            if (call_ended) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    Answer linked(const std::string& which) {
        return page.call("oauth_linked", {{"provider", which}});
    }

    // Chosen once for each test and not left at 0, because the tests need the number to build the
    // redirect text and to ask whether the listener has let go of it.
    std::uint16_t port = storage::testing::free_port();
    testing::FakeOAuthProvider provider;
    TestBrowser browser;
    std::shared_ptr<app::AppState> state = app::new_app_state("config.json", app::Session{});
    testing::CommandPage page{state};
};

// One whole flow, checked at each end: the address opened, the token request, the identity
// request, the page shown in the browser and the session.
TEST_F(ProviderConnectionTest, DropboxOpensItsAddressExchangesTheCodeAndKeepsTheAccount) {
    provider.set_identity_reply(
        {200, {}, R"({"account_id":"dbid:AAB","name":{"display_name":"Anna"},"email":"a@x"})"});
    EXPECT_EQ(page.call("dropbox_connect"), R"({"account_label":"Anna"})");

    ASSERT_EQ(browser.opened().size(), 1u);
    const std::string address = browser.opened()[0];
    // The challenge and the state belong to this flow and cannot be known beforehand. They are
    // read from the address and put back into the expected one, so that everything else, the order
    // of the parameters included, is compared literally.
    const std::string challenge = *storage::query_param_value(address, "code_challenge");
    const std::string state_text = *storage::query_param_value(address, "state");
    EXPECT_EQ(
        address,
        provider.origin() + "/oauth2/authorize?client_id=" + std::string(storage::kDropboxAppKey) +
            "&response_type=code&token_access_type=offline&code_challenge=" + challenge +
            "&code_challenge_method=S256&redirect_uri=" + redirect() + "&state=" + state_text);
    const auto token = provider.requests_to("/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    // The lookup expects a query, so the form body gets a leading question mark.
    const std::string verifier = *storage::query_param_value("?" + token[0].body, "code_verifier");
    // Ties the two requests together: the verifier sent with the code must hash to the challenge
    // shown when the browser opened. The fake provider answers 400 to any other.
    EXPECT_EQ(storage::pkce_challenge(verifier), challenge);
    // The code is code-1 because each test has a provider of its own, whose counter starts at 0
    // and is raised before use.
    EXPECT_EQ(token[0].body, "code=code-1&grant_type=authorization_code&client_id=" +
                                 std::string(storage::kDropboxAppKey) +
                                 "&code_verifier=" + verifier + "&redirect_uri=" + redirect());
    const auto identity = provider.requests_to("/2/users/get_current_account");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0].method, "POST");
    // The token is the access token of the fake provider's default reply; the refresh token, rt-1,
    // goes to the session instead.
    EXPECT_EQ(identity[0].headers.at("authorization"), "Bearer at-1");

    const std::vector<std::string> pages = browser.pages();
    ASSERT_EQ(pages.size(), 1u);
    // The length counts bytes, so the middle dot of the title, C2 B7 in UTF-8, counts as two.
    EXPECT_NE(pages[0].find("Content-Length: 182\r\n"), std::string::npos);
    EXPECT_NE(pages[0].find("Velmora \xC2\xB7 Dropbox collegato"), std::string::npos);

    const app::Session& session = state->session.session;
    ASSERT_TRUE(session.dropbox_credentials);
    EXPECT_EQ(session.dropbox_credentials->view(), "rt-1");
    // The backend configuration is put together from the session: the refresh token and the
    // account_id of the identity reply. The label, Anna, has no part in it.
    EXPECT_EQ(require_oauth_account(dto::Dropbox{}, session),
              storage::BackendConfig(storage::config::Dropbox{"rt-1", "dbid:AAB"}));
    EXPECT_EQ(linked("dropbox"), "true");
    // The command takes the lower-case id and tells case apart, so the display name counts as not
    // linked.
    EXPECT_EQ(linked("Dropbox"), "false");
    EXPECT_EQ(linked("gdrive"), "false");
}

TEST_F(ProviderConnectionTest, GoogleAndMicrosoftGetTheirOwnAddressesAndTokenFields) {
    // The marks {c} and {v} stand where the challenge and the verifier of each flow go. The token
    // fields are where the two differ: Google has a client secret right after the client id,
    // Microsoft has none but repeats the scope at the end.
    const struct {
        std::string command;
        std::string authorize;
        std::string token_path;
        std::string token_fields;  // between client_id's value and the end
    } cases[] = {
        {"gdrive_connect",
         "/o/oauth2/v2/auth?client_id=" + std::string(storage::kGdriveClientId) +
             "&response_type=code&redirect_uri=" + redirect() +
             "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.appdata&code_challenge={c}"
             "&code_challenge_method=S256&access_type=offline&prompt=consent",
         "/token",
         "&client_secret=" + std::string(storage::kGdriveClientSecret) +
             "&code_verifier={v}&redirect_uri=" + redirect()},
        {"onedrive_connect",
         "/common/oauth2/v2.0/authorize?client_id=" + std::string(storage::kOneDriveClientId) +
             "&response_type=code&redirect_uri=" + redirect() +
             "&scope=Files.ReadWrite.AppFolder%20offline_access&code_challenge={c}"
             "&code_challenge_method=S256&prompt=select_account&response_mode=query",
         "/common/oauth2/v2.0/token",
         "&code_verifier={v}&redirect_uri=" + redirect() +
             "&scope=Files.ReadWrite.AppFolder%20offline_access"},
    };
    // Replaces the first mark only. The mark must be present: find would otherwise give npos, and
    // replace throws on a position past the end.
    const auto fill = [](std::string text, std::string_view mark, const std::string& value) {
        return text.replace(text.find(mark), mark.size(), value);
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(page.call(c.command).ok) << c.command;
        // The browser's list grows over both cases, so the last entry is this case's.
        const std::string address = browser.opened().back();
        const std::string challenge = *storage::query_param_value(address, "code_challenge");
        EXPECT_EQ(address, provider.origin() + fill(c.authorize, "{c}", challenge) +
                               "&state=" + *storage::query_param_value(address, "state"));
        // The server keeps the requests of both cases, but their token paths differ, so each path
        // still has exactly one.
        const auto token = provider.requests_to(c.token_path);
        ASSERT_EQ(token.size(), 1u) << c.command;
        const std::string verifier =
            *storage::query_param_value("?" + token[0].body, "code_verifier");
        const std::string client = c.command == "gdrive_connect"
                                       ? std::string(storage::kGdriveClientId)
                                       : std::string(storage::kOneDriveClientId);
        // The code is taken from the body because the provider's counter runs on: code-1 for the
        // first case, code-2 for the second. The provider has already refused any code but the one
        // it issued.
        EXPECT_EQ(token[0].body,
                  "code=" + *storage::query_param_value("?" + token[0].body, "code") +
                      "&grant_type=authorization_code&client_id=" + client +
                      fill(c.token_fields, "{v}", verifier));
    }
    const std::vector<std::string> pages = browser.pages();
    ASSERT_EQ(pages.size(), 2u);
    // The pages differ in length by the provider's name: Google Drive has 12 letters against
    // Dropbox's 7, so 182 becomes 187, and OneDrive with 8 gives 183.
    EXPECT_NE(pages[0].find("Content-Length: 187\r\n"), std::string::npos);
    EXPECT_NE(pages[1].find("Content-Length: 183\r\n"), std::string::npos);
}

// The first name field present gives the label, even when it is empty: an empty display_name
// yields an empty label although an email follows. Only absent fields are passed over, and with
// none left, or a reply that is not JSON, the provider's display name is used. The account is the
// id field alone, empty when that is absent.
TEST_F(ProviderConnectionTest, TheLabelAndAccountComeFromTheIdentityReply) {
    const struct {
        std::string command;
        std::string identity;
        std::string label;
        std::string account;
    } cases[] = {
        {"dropbox_connect", R"({"account_id":"dbid:1","email":"a@x"})", "a@x", "dbid:1"},
        {"dropbox_connect", R"({"name":{"display_name":""},"email":"a@x"})", "", ""},
        {"dropbox_connect", R"({"name":{}})", "Dropbox", ""},
        {"gdrive_connect",
         R"({"user":{"emailAddress":"g@x","displayName":"G","permissionId":"0712"}})", "g@x",
         "0712"},
        {"gdrive_connect", R"({"user":{"displayName":"G"}})", "G", ""},
        {"gdrive_connect", R"({"user":{"emailAddress":"","displayName":"G"}})", "", ""},
        {"gdrive_connect", R"({"kind":"drive#about"})", "Google Drive", ""},
        {"onedrive_connect",
         R"({"owner":{"user":{"displayName":"O","email":"o@x","userPrincipalName":"u","id":"5a1"}}})",
         "O", "5a1"},
        {"onedrive_connect", R"({"owner":{"user":{"email":"o@x","userPrincipalName":"u"}}})", "o@x",
         ""},
        {"onedrive_connect", R"({"owner":{"user":{"userPrincipalName":"u"}}})", "u", ""},
        {"onedrive_connect", R"({"id":"drive"})", "OneDrive", ""},
        {"onedrive_connect", "not json", "OneDrive", ""},
    };
    // All cases share one session, so an empty account also shows that the earlier one was
    // cleared: the first case stores dbid:1 and the second must leave nothing.
    for (const auto& c : cases) {
        provider.set_identity_reply({200, {}, c.identity});
        const std::string expected = Json{{"account_label", c.label}}.dump();
        EXPECT_EQ(page.call(c.command), expected) << c.identity;
        const app::Session& session = state->session.session;
        const std::string& account = c.command == "dropbox_connect"  ? session.dropbox_account
                                     : c.command == "gdrive_connect" ? session.gdrive_account
                                                                     : session.onedrive_account;
        EXPECT_EQ(account, c.account) << c.identity;
    }
}

TEST_F(ProviderConnectionTest, WithoutAnAccessTokenOrAnIdentityTheLabelIsTheDisplayName) {
    // Without an access token there is nothing to ask the identity address with, so it gets no
    // request. The refresh token alone is enough for the link to succeed.
    provider.set_token_reply({200, {}, R"({"refresh_token":"rt-2"})"});
    EXPECT_EQ(page.call("gdrive_connect"), R"({"account_label":"Google Drive"})");
    EXPECT_TRUE(provider.requests_to("/drive/v3/about").empty());

    provider.set_token_reply({200, {}, R"({"access_token":"at","refresh_token":"rt-3"})"});
    // The body holds a usable address, but the status is 401, so the label must not come from it.
    // The new refresh token is kept all the same.
    provider.set_identity_reply({401, {}, R"({"user":{"emailAddress":"g@x"}})"});
    EXPECT_EQ(page.call("gdrive_connect"), R"({"account_label":"Google Drive"})");
    EXPECT_EQ(state->session.session.gdrive_credentials->view(), "rt-3");
}

TEST_F(ProviderConnectionTest, ATokenReplyWithoutARefreshTokenOrWithAFailureStoresNothing) {
    // Far longer than what the error may carry: of these 5000 letters only the first 200 appear in
    // the message.
    const std::string long_body(5000, 'e');
    // A refresh token that is null, a number or absent counts as missing, and each provider's
    // message names the request fields that would have earned one.
    const struct {
        std::string command;
        storage::testing::FakeReply reply;
        std::string error;
    } cases[] = {
        {"dropbox_connect",
         {200, {}, R"({"access_token":"a","refresh_token":null})"},
         "backend: Dropbox non ha restituito un refresh token (serve token_access_type=offline)"},
        {"gdrive_connect",
         {200, {}, R"({"access_token":"a","refresh_token":7})"},
         "backend: Google non ha restituito un refresh token (servono access_type=offline e "
         "prompt=consent)"},
        {"onedrive_connect",
         {200, {}, R"({"access_token":"a"})"},
         "backend: Microsoft non ha restituito un refresh token (serve lo scope offline_access)"},
        {"dropbox_connect",
         {400, {}, long_body},
         "backend: scambio codice Dropbox: 400 Bad Request " + std::string(200, 'e')},
    };
    for (const auto& c : cases) {
        provider.set_token_reply(c.reply);
        EXPECT_EQ(page.call(c.command), failed(c.error)) << c.command;
    }
    // Checked after all the cases, since they share a session and none of them may leave a token
    // behind.
    EXPECT_EQ(linked("dropbox"), "false");
    EXPECT_EQ(linked("gdrive"), "false");
    EXPECT_EQ(linked("onedrive"), "false");
}

TEST_F(ProviderConnectionTest, TheRedirectsOutcomesReachThePage) {
    browser.play(TestBrowser::Play::Refuse);
    EXPECT_EQ(page.call("onedrive_connect"),
              failed(user_error("err.oauth.negata",
                                {{"provider", "OneDrive"}, {"errore", "access_denied"}},
                                "Autorizzazione OneDrive negata (access_denied).")));
    // Read before the next play, so that only the refused flow's page is in the list.
    const std::vector<std::string> pages = browser.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Autorizzazione non riuscita"), std::string::npos);
    browser.play(TestBrowser::Play::WithoutCode);
    EXPECT_EQ(page.call("dropbox_connect"),
              failed(user_error("err.oauth.nessun_codice", {{"provider", "Dropbox"}},
                                "Nessun codice ricevuto da Dropbox.")));
    // With no code there is nothing to exchange, so neither flow may reach its token address.
    EXPECT_TRUE(provider.requests_to("/common/oauth2/v2.0/token").empty());
    EXPECT_TRUE(provider.requests_to("/oauth2/token").empty());
}

// An error text chosen by the provider ends up inside a string that is later split into
// parameters. Here it carries byte 01 followed by what looks like a parameter named azione; the
// parsed error must still hold just the provider and the error.
TEST_F(ProviderConnectionTest, AProvidersErrorHoldingTheSeparatorAddsNoParameter) {
    browser.play(TestBrowser::Play::Refuse);
    browser.refuse_with("negato%01@azione=azione.bloccare");
    const Answer answer = page.call("onedrive_connect");
    ASSERT_FALSE(answer.ok);
    const testing::ParsedError parsed = testing::parse_error_string(answer.text);
    // The separator byte, written %01 in the redirect, has become one space; the rest of the text
    // is unchanged.
    const std::string blanked = "negato @azione=azione.bloccare";
    EXPECT_EQ(parsed.key, "err.oauth.negata");
    EXPECT_EQ(parsed.parameters, (std::vector<testing::ParsedParameter>{{"provider", "OneDrive"},
                                                                        {"errore", blanked}}));
    EXPECT_EQ(parsed.text, "Autorizzazione OneDrive negata (" + blanked + ").");
}

// Three flows that see no redirect: the browser does not start, nobody comes back, no local user
// is signed in. Each must leave the port free, or the next connect could not listen on it.
TEST_F(ProviderConnectionTest, TheFlowsEndsBeforeTheRedirect) {
    browser.play(TestBrowser::Play::FailToStart);
    {
        EXPECT_EQ(page.call("dropbox_connect"),
                  failed(user_error("err.browser", {{"errore", "xdg-open assente"}},
                                    "Impossibile aprire il browser: xdg-open assente")));
        EXPECT_TRUE(port_free(port));
    }
    browser.play(TestBrowser::Play::Nothing);
    {
        // Short, because this flow has to run through its whole limit.
        state->provider_connect.wait_limit = 300ms;
        EXPECT_EQ(page.call("gdrive_connect"),
                  failed("Tempo scaduto per l'autorizzazione Google Drive."));
        EXPECT_TRUE(port_free(port));
    }
    state->session.session.user_key.reset();
    {
        state->provider_connect.wait_limit = 10s;
        EXPECT_EQ(page.call("onedrive_connect"),
                  failed(user_error("err.non_autenticato_locale", {},
                                    "Accedi prima al tuo spazio locale.")));
        EXPECT_TRUE(port_free(port));
    }
    // The first two flows asked for the browser, the failed start included. The third was refused
    // before that, so the count stays at 2.
    EXPECT_EQ(browser.opened().size(), 2u);
}

TEST_F(ProviderConnectionTest, ACancelReachesOnlyAWaitingFlowOfItsProvider) {
    browser.play(TestBrowser::Play::Nothing);
    // Longer than the 200 ms of pauses below, so a cancel has time to arrive. If none reached the
    // flow, it would end with the timeout's text and the comparison would fail.
    state->provider_connect.wait_limit = 2s;
    testing::CommandPage other{state};
    // No flow is waiting yet: the cancel answers null and is not remembered, as the connect
    // started below still waits.
    EXPECT_EQ(other.call("gdrive_connect_cancel"), "null");
    std::atomic<bool> ended = false;
    std::thread canceller([&] {
        // If the connect fails before opening the browser, the flag lets this thread leave, and
        // the join below does not hang.
        if (!browser_opened_before(ended)) return;
        // The browser is asked to open before the flow starts waiting for the redirect; the pause
        // lets it get there.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(other.call("dropbox_connect_cancel"), "null");
        EXPECT_EQ(other.call("onedrive_connect_cancel"), "null");
        std::this_thread::sleep_for(100ms);
        // The port is still held, so the cancels for the two other providers did not end this
        // flow.
        EXPECT_FALSE(port_free(port)) << "the Google Drive flow still waits";
        EXPECT_EQ(other.call("gdrive_connect_cancel"), "null");
    });
    const Answer answer = page.call("gdrive_connect");
    // Must be set before the join, since the canceller may still be polling it.
    ended = true;
    canceller.join();
    EXPECT_EQ(answer, failed(user_error("err.oauth.annullato", {{"provider", "Google Drive"}},
                                        "Collegamento a Google Drive annullato.")));
    EXPECT_TRUE(port_free(port));
}

TEST_F(ProviderConnectionTest, ACancelWhileTheBrowserOpensCounts) {
    browser.play(TestBrowser::Play::Block);
    testing::CommandPage other{state};
    std::thread canceller([&] {
        // The order matters: the opener is held inside its call, the cancel arrives, and only then
        // is the opener released. The flow is not yet waiting for the redirect, so it has to find
        // the cancel afterwards.
        browser.wait_for_opening();
        EXPECT_EQ(other.call("onedrive_connect_cancel"), "null");
        browser.release();
    });
    EXPECT_EQ(page.call("onedrive_connect"),
              failed(user_error("err.oauth.annullato", {{"provider", "OneDrive"}},
                                "Collegamento a OneDrive annullato.")));
    canceller.join();
    EXPECT_TRUE(port_free(port));
}

TEST_F(ProviderConnectionTest, AWaitingFlowHoldsThePortAndStillCompletes) {
    // The browser does not follow the address, so the test can fetch it itself when it chooses.
    browser.play(TestBrowser::Play::Nothing);
    testing::CommandPage other{state};
    CallOnItsOwn first(page, "dropbox_connect");
    // The message is evaluated only on failure, where answer() waits for the ended call and shows
    // why it failed.
    ASSERT_TRUE(browser_opened_before(first.ended())) << first.answer().text;
    // Another provider, but the same listener port: the second flow is refused while the first
    // goes on undisturbed.
    const Answer second = other.call("gdrive_connect");
    ASSERT_FALSE(second.ok);
    EXPECT_NE(second.text.find("err.oauth.porta"), std::string::npos);
    EXPECT_NE(second.text.find("Porta 53682 non disponibile per il collegamento Google Drive: "),
              std::string::npos);
    // The user now finishes the first one in the browser.
    const std::string landing =
        testing::header_value(testing::http_get(browser.opened()[0]), "Location");
    // The provider's 302 gave the landing address with the code and the state; fetching it plays
    // the browser's return to the listener.
    EXPECT_NE(testing::http_get(landing).find("200 OK"), std::string::npos);
    // The default identity reply is an empty object, so the label falls back to the display name.
    EXPECT_EQ(first.answer(), Answer({true, R"({"account_label":"Dropbox"})"}));
}

TEST_F(ProviderConnectionTest, ASecondConnectReplacesTheTokenAndSignOutForgetsAll) {
    provider.set_identity_reply({200, {}, R"({"account_id":"dbid:1"})"});
    ASSERT_TRUE(page.call("dropbox_connect").ok);
    // No sign-out comes between the two connects, so the new token has to take the place of rt-1.
    provider.set_token_reply({200, {}, R"({"access_token":"at","refresh_token":"rt-new"})"});
    ASSERT_TRUE(page.call("dropbox_connect").ok);
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), "rt-new");
    EXPECT_EQ(linked("dropbox"), "true");
    ASSERT_TRUE(page.call("onedrive_connect").ok);
    ASSERT_TRUE(page.call("logout").ok);
    for (const char* which : {"dropbox", "gdrive", "onedrive"}) EXPECT_EQ(linked(which), "false");
    EXPECT_TRUE(state->session.session.dropbox_account.empty());
}

TEST_F(ProviderConnectionTest, ASignOutWhileTheBrowserIsOpenKeepsTheTokenOut) {
    browser.play(TestBrowser::Play::Nothing);
    testing::CommandPage other{state};
    CallOnItsOwn waiting(page, "dropbox_connect");
    ASSERT_TRUE(browser_opened_before(waiting.ended())) << waiting.answer().text;
    // The key was there when the browser opened. The redirect below still brings a valid code, so
    // the flow has to look at the session again before storing anything.
    ASSERT_TRUE(other.call("logout").ok);
    const std::string landing =
        testing::header_value(testing::http_get(browser.opened()[0]), "Location");
    testing::http_get(landing);
    EXPECT_EQ(waiting.answer(), failed(user_error("err.non_autenticato_locale", {},
                                                  "Accedi prima al tuo spazio locale.")));
    EXPECT_FALSE(state->session.session.dropbox_credentials);
}

}  // namespace
}  // namespace velmora::commands::provider_connection_test
