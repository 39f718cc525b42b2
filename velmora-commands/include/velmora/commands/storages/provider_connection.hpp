#pragma once
// connect_provider: links the user's Dropbox, Google Drive or OneDrive account through the
// browser, one flow over each provider's values:
//   - only for an unlocked session ("err.non_autenticato_locale" before anything else);
//   - registers on the provider's cancel cell, then makes the PKCE pair and binds the loopback
//     port of the state's provider_connect (taken: "err.oauth.porta" {provider, errore}), so a
//     cancel while the browser opens counts; a cancel before the command does not;
//   - opens the provider's authorisation address, at the provider_connect origin when one is
//     set, with the state's open_with_default_program (refused: "err.browser" {errore}) and
//     waits for the redirect (storage/oauth_loopback_listener.hpp), the cancel
//     ("err.oauth.annullato" {provider}) or provider_connect's time limit ("Tempo scaduto per
//     l'autorizzazione {provider}.");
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

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/commands/storage_choice/oauth_provider.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

// provider: Dropbox, GoogleDrive or OneDrive.
[[nodiscard]] Task<std::expected<AccountLabel, std::string>> connect_provider(
    std::shared_ptr<app::AppState> state, OauthProvider provider);

[[nodiscard]] Task<bool> oauth_linked(app::AppState& state, std::string_view provider);

}  // namespace velmora::commands
