/*
 * Links a cloud provider's account through the OAuth authorisation code flow with PKCE.
 * connect_provider opens a local listener, sends the user to the provider in the browser, waits
 * for the redirect, exchanges the code for a refresh token and stores it in the session. The
 * session mutex is held only at the start and the end, so the user's key is remembered in between
 * to recognise a changed session. oauth_linked reports whether a credential is stored.
 */
#include <fmt/format.h>

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/storages/provider_connection.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/oauth_code_exchange.hpp>
#include <velmora/storage/oauth_loopback_listener.hpp>
#include <velmora/storage/pkce_pair.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

#include "provider_identity.hpp"
#include "provider_values.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<AccountLabel, std::string>;

// These two bound the HTTP requests made after the redirect; the wait for the user has its own
// limit in the settings.
constexpr std::chrono::seconds kRequestLimit{60};
constexpr std::chrono::seconds kConnectLimit{10};

std::string origin_of(const app::ProviderConnectSettings& settings, const ProviderValues& values,
                      std::string_view product_origin) {
    // A provider has a single override, which replaces its authorisation, token and identity
    // origins alike; without it each call keeps the origin it passed.
    const auto& chosen = settings.*values.origin_override;
    return chosen ? *chosen : std::string(product_origin);
}

// The request's `state`: 16 random bytes as hexadecimal digits.
std::string fresh_state() {
    std::array<std::uint8_t, 16> bytes{};
    crypto::random_bytes(bytes);
    // Two digits per byte keep leading zeros, so bytes 0a and ff become "0aff" and the whole is
    // always 32 characters.
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::string with_provider(std::string_view key, std::string_view provider, std::string italian) {
    const app::ErrorParameter parameters[] = {{"provider", provider}};
    return app::i18n_error(key, parameters, italian);
}

std::string with_provider_and_error(std::string_view key, std::string_view provider,
                                    std::string_view error, std::string italian) {
    const app::ErrorParameter parameters[] = {{"provider", provider}, {"errore", error}};
    return app::i18n_error(key, parameters, italian);
}

// The authorisation code, or the error the wait ended with.
using WaitOutcome = std::expected<crypto::LockedText, std::string>;

WaitOutcome judged_redirect(storage::Result<storage::LoopbackRedirect> redirect,
                            std::string_view provider) {
    if (!redirect) return std::unexpected(redirect.error().detail);
    switch (redirect->kind) {
        case storage::LoopbackRedirect::Kind::Code:
            return std::move(redirect->code);
        case storage::LoopbackRedirect::Kind::Refused:
            return std::unexpected(with_provider_and_error(
                "err.oauth.negata", provider, redirect->error,
                fmt::format("Autorizzazione {} negata ({}).", provider, redirect->error)));
        // A redirect with neither a code nor a refusal shares the message after the switch.
        case storage::LoopbackRedirect::Kind::NoCode:
            break;
    }
    return std::unexpected(with_provider("err.oauth.nessun_codice", provider,
                                         fmt::format("Nessun codice ricevuto da {}.", provider)));
}

// Whichever comes first: the redirect, the cancel or the limit.
Task<WaitOutcome> wait_for_code(storage::OAuthLoopbackListener& listener,
                                app::WakeSignal::Waiter& cancel, std::string expected_state,
                                std::string provider, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The operator || resumes with the first operation to succeed and cancels the others, so
    // neither the listener nor the timer goes on in the background. The variant's index follows
    // the order written here: 0 the redirect, 1 the cancel, 2 the timer. Reordering the operands
    // means reordering the cases below.
    auto first = co_await (listener.wait_for_redirect(std::move(expected_state), provider) ||
                           cancel.wait() || timer.async_wait(asio::use_awaitable));
    switch (first.index()) {
        case 0:
            co_return judged_redirect(std::move(std::get<0>(first)), provider);
        case 1:
            co_return std::unexpected(
                with_provider("err.oauth.annullato", provider,
                              fmt::format("Collegamento a {} annullato.", provider)));
        default:
            co_return std::unexpected(
                fmt::format("Tempo scaduto per l'autorizzazione {}.", provider));
    }
}

struct LinkedAccount {
    crypto::LockedText refresh_token;
    LinkedIdentity identity;
};

// The token request, then the identity request when there is an access token.
Task<std::expected<LinkedAccount, std::string>> exchange_code(
    const app::ProviderConnectSettings& settings, OauthProvider provider,
    const ProviderValues& values, const crypto::LockedText& code, std::string verifier,
    std::string redirect) {
    const auto http = storage::HttpClient::create(
        {.request_timeout = kRequestLimit, .connect_timeout = kConnectLimit, .ca_bundle_path = {}});
    if (!http) co_return std::unexpected(storage::storage_error_from_http(http.error()).message());
    const storage::OAuthTokenEndpoint endpoint =
        values.token_endpoint(origin_of(settings, values, values.token_origin));
    // The redirect address must be the very one sent in the authorisation request, as OAuth
    // requires the two to match; the verifier proves that this request comes from whoever sent the
    // challenge.
    const storage::AuthorizationCodeExchange exchange{
        .code = code,
        .code_verifier = verifier,
        .redirect_address = redirect,
        .missing_refresh_token = values.missing_refresh_token};
    auto grant = co_await storage::exchange_authorization_code(*http, endpoint, exchange);
    if (!grant) co_return std::unexpected(grant.error().message());
    LinkedIdentity identity;
    // The identity only serves the label and the account. Without an access token it stays empty
    // and the link still goes ahead, since the refresh token is what gets stored.
    if (!grant->access_token.empty()) {
        identity = co_await fetch_identity(*http, provider,
                                           origin_of(settings, values, values.identity_origin),
                                           grant->access_token);
    }
    co_return LinkedAccount{std::move(grant->refresh_token), std::move(identity)};
}

std::string not_signed_in() {
    return app::i18n_error("err.non_autenticato_locale", {}, "Accedi prima al tuo spazio locale.");
}

// The user key of the unlocked session, watched without keeping it alive (none when locked).
Task<std::weak_ptr<const crypto::LockedKey>> signed_in_key(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    // The shared pointer becomes a weak one on return; a null key gives one that is already
    // expired, which is how connect_provider detects a locked session.
    co_return state.session.session.user_key;
}

// Stores the link only in the session of the user who asked for it: a sign-out (or another
// user's sign-in) while the browser was open leaves the token out.
Task<bool> keep_link(app::AppState& state, const ProviderValues& values,
                     std::weak_ptr<const crypto::LockedKey> asked_by, LinkedAccount& linked) {
    const auto guard = co_await state.session.mutex.lock();
    app::Session& session = state.session.session;
    const auto asker = asked_by.lock();
    // Compares which key object it is, not its bytes: a new sign-in that creates another key is
    // refused even for the same user. The locked pointer keeps the old object alive during the
    // comparison, so its address cannot belong to a newer key.
    if (!asker || asker != session.user_key) co_return false;
    (session.*values.credential).emplace(linked.refresh_token.view());
    // Written along with the token, so that the account of an earlier link does not remain beside
    // a new credential.
    session.*values.account = linked.identity.account;
    co_return true;
}

}  // namespace

// The state is taken by value as a shared pointer: it keeps alive the settings referred to below
// through every suspension, however long the browser stays open.
Task<Outcome> connect_provider(std::shared_ptr<app::AppState> state, OauthProvider provider) {
    const ProviderValues& values = provider_values(provider);
    const std::string display_name(values.display_name);
    const app::ProviderConnectSettings& settings = state->provider_connect;
    const std::weak_ptr<const crypto::LockedKey> asked_by = co_await signed_in_key(*state);
    // Checked before a port is opened or the browser started, so a locked session fails at once.
    if (asked_by.expired()) co_return std::unexpected(not_signed_in());
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Registered before the browser opens, so the waiter already exists when the user can first
    // think of cancelling.
    app::WakeSignal::Waiter cancel = ((*state).*values.cancel)->register_waiter(executor);
    const storage::PkcePair pkce = storage::make_pkce_pair();
    // Must be listening before the browser opens, or a quick redirect would find nobody; the
    // redirect address also needs the port the listener actually has.
    auto listener = storage::OAuthLoopbackListener::open(executor, settings.port);
    if (!listener) {
        co_return std::unexpected(with_provider_and_error(
            "err.oauth.porta", display_name, listener.error().detail,
            fmt::format("Porta 53682 non disponibile per il collegamento {}: {}", display_name,
                        listener.error().detail)));
    }
    const std::string redirect = fmt::format("http://localhost:{}", listener->port());
    // The same value goes into the authorisation address and to the listener's wait, which ties
    // the redirect to this attempt.
    const std::string expected_state = fresh_state();
    // Only the PKCE challenge travels through the browser; the verifier stays here until the code
    // is exchanged.
    const std::string address =
        values.authorize_url({.client_id = values.client_id,
                              .code_challenge = pkce.challenge,
                              .redirect_address = redirect,
                              .state = expected_state},
                             origin_of(settings, values, values.authorize_origin));
    // Returning here also destroys the listener and the cancel waiter, as does every later return.
    if (auto opened = state->open_with_default_program(address); !opened) {
        const app::ErrorParameter parameters[] = {{"errore", opened.error()}};
        co_return std::unexpected(app::i18n_error(
            "err.browser", parameters, "Impossibile aprire il browser: " + opened.error()));
    }
    WaitOutcome code = co_await wait_for_code(*listener, cancel, expected_state, display_name,
                                              settings.wait_limit);
    if (!code) co_return std::unexpected(std::move(code.error()));
    auto linked =
        co_await exchange_code(settings, provider, values, *code, pkce.verifier, redirect);
    if (!linked) co_return std::unexpected(std::move(linked.error()));
    // The last step, because minutes may have passed since the first check. If the session is no
    // longer the asker's, the token just obtained is dropped and the user is told to sign in.
    if (!co_await keep_link(*state, values, asked_by, *linked)) {
        co_return std::unexpected(not_signed_in());
    }
    // Falls back to the provider's name when no identity was fetched or it has no label.
    co_return AccountLabel{linked->identity.label.value_or(display_name)};
}

Task<bool> oauth_linked(app::AppState& state, std::string_view provider) {
    // These names are the same kinds used by the storage choices; any other gives false without
    // taking the session mutex.
    const auto known = [&]() -> std::optional<OauthProvider> {
        if (provider == "dropbox") return OauthProvider::Dropbox;
        if (provider == "gdrive") return OauthProvider::GoogleDrive;
        if (provider == "onedrive") return OauthProvider::OneDrive;
        return std::nullopt;
    }();
    if (!known) co_return false;
    const auto guard = co_await state.session.mutex.lock();
    // Tells only that a credential is stored, without asking the provider whether it still accepts
    // it.
    co_return (state.session.session.*provider_values(*known).credential).has_value();
}

}  // namespace velmora::commands
