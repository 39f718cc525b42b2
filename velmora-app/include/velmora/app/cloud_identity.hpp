#pragma once
// establish_cloud_identity: a sign-in on this computer turned into the session's cloud space.
// It signs in to the account service with OPAQUE (or registers the account after a refusal),
// completes a passkey second factor when asked, reconciles the account record and the identity
// record (account_reconcile.hpp, identity_record_step.hpp), asks for the e-mail verification
// mail, builds the cloud space over the service's stores with the account's local cache as
// mirror, checks that the cloud catalog opens under the chosen key, installs the CloudSession,
// then purges the cloud's expired trash and tidies the local caches. When the service cannot
// be reached it opens the cached cloud space instead (online false). Timing lines beginning
// "establish." go to the log.
//
// The caller holds the session mutex for the whole call and bounds it in time; it may abandon
// the call at any wait, and what was written before stays. on_second_factor(true) is called
// when the user is sent to the authenticator and on_second_factor(false) once it answered, so
// that the caller can pause its bound meanwhile.
//
// Registration follows only a refusal of the sign-in (a 4xx other than 429, or a login finish
// that fails) when the options allow it, else the refusal gives "err.cloud.pw_errata"; a 5xx, a
// 429 or an unreadable answer gives "err.account.connessione". The trusted-device secret is
// saved under the key in force after the reconciliation. A cloud key that differs from the
// local key and is not adopted is kept as the cloud key record (cloud_key_record.hpp), which
// open_offline_space uses. The cache prune removes only folders named after no disk of a
// catalog loaded in this call, keeps those holding local changes and never follows a link.
//
// Gives whether the local account was replaced by the account's, or the failure text (a
// UserError string or a plain text) the page shows. The cloud slot is written only at the end
// of the set-up, so a failure leaves it as it was.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/session.hpp>
#include <velmora/cp-client/opaque_protocol.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

inline constexpr std::string_view kForeignCloudKeyText =
    "I dati cloud di questa email sono cifrati con un'altra chiave (password diversa o cloud con "
    "dati di un account precedente). Verifica email/password, oppure resetta il cloud.";

struct CloudIdentityOptions {
    boost::asio::any_io_executor blocking_pool;                        // runs the passkey ceremony
    std::function<void(bool at_authenticator)> on_second_factor = {};  // may be empty
    cp_client::OpaqueConfig opaque = {};                               // tests: a cheaper stretch
    std::optional<storage::HttpClient> http = {};                      // tests: shorter time-outs
    // Whether a refused sign-in may register the account: only when the user asked to link
    // one, never at the unlock of an install already linked to it.
    bool register_when_refused = true;
};

[[nodiscard]] Task<std::expected<bool, std::string>> establish_cloud_identity(
    Session& session, std::string_view base_url, std::string_view email, std::string_view password,
    CloudIdentityOptions options);

}  // namespace velmora::app
