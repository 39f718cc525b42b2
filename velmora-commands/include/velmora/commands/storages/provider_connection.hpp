#pragma once
// connect_provider: links the user's Dropbox, Google Drive or OneDrive account through the
// browser, one flow over each provider's values:
//   - only for an unlocked session ("err.non_autenticato_locale" before anything else);
//   - registers on the provider's cancel cell, then makes the PKCE pair and binds the loopback
//     port (taken: "err.oauth.porta" {provider, errore}), so a cancel while the browser opens
//     counts; a cancel before the command does not;
//   - opens the provider's authorisation address (refused: "err.browser" {errore}) and waits
//     for the redirect (storage/oauth_loopback_listener.hpp), the cancel ("err.oauth.annullato"
//     {provider}) or the time limit ("Tempo scaduto per l'autorizzazione {provider}.");
//     a refusal is "err.oauth.negata" {provider, errore}, a redirect without a code
//     "err.oauth.nessun_codice" {provider};
//   - exchanges the code (storage/oauth_code_exchange.hpp) on a client of 60 s per request and
//     10 s to connect, its failures as StorageError display texts;
//   - with an access token asks who the user is: the label, else the display name, and the
//     provider's id of the user;
//   - stores the refresh token and that id in the session, replacing the earlier ones, and
//     answers {"account_label"}; when the user who asked signed out meanwhile, nothing is
//     stored and the answer is "err.non_autenticato_locale".
// The port stays bound until the command ends. Tokens and codes are never logged.
//
// oauth_linked: whether the session holds a token for "dropbox", "gdrive" or "onedrive"
// (exactly); false for any other text.
//
// ProviderConnectSettings: what tests change (the providers' origins, the port, the limit, the
// browser); ScopedProviderConnectSettings puts them in place while it lives. Threads: made and
// ended by one test thread while no connect command runs.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/commands/storage_choice/oauth_provider.hpp>
#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

using BrowserOpener = std::function<std::expected<void, std::string>(std::string_view address)>;

struct ProviderConnectSettings {
    // By OauthProvider: every address of that provider (authorisation page, token, identity)
    // at this origin; none: the provider's own hosts.
    std::array<std::optional<std::string>, 3> origins;
    std::uint16_t port = storage::kOAuthLoopbackPort;  // 0: a free one, the redirect naming it
    std::chrono::milliseconds wait_limit{120'000};
    BrowserOpener open_browser;  // empty: the desktop's default program
};

class ScopedProviderConnectSettings {
  public:
    explicit ScopedProviderConnectSettings(ProviderConnectSettings settings);
    ~ScopedProviderConnectSettings();
    ScopedProviderConnectSettings(const ScopedProviderConnectSettings&) = delete;
    ScopedProviderConnectSettings& operator=(const ScopedProviderConnectSettings&) = delete;

  private:
    ProviderConnectSettings previous_;
};

// provider: Dropbox, GoogleDrive or OneDrive.
[[nodiscard]] Task<std::expected<AccountLabel, std::string>> connect_provider(
    std::shared_ptr<app::AppState> state, OauthProvider provider);

[[nodiscard]] Task<bool> oauth_linked(app::AppState& state, std::string_view provider);

}  // namespace velmora::commands
