#pragma once
// The account-service half of establish_cloud_identity, also run alone by a relink before it
// changes the account's password: the OPAQUE sign-in, the passkey second factor and, when the
// options allow it, the registration after a refusal. Gives a client, no client when the
// service cannot be reached, or the failure text the page shows. A second factor's device
// secret is handed back for the caller to save under the key in force once the account is
// reconciled; when the finish answer carries none the record is forgotten here.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/same_password.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::app {

struct CloudSignIn {
    std::shared_ptr<cp_client::CpClient> client;  // none: the service could not be reached
    std::optional<crypto::LockedText> device_secret;
};

[[nodiscard]] Task<std::expected<CloudSignIn, std::string>> sign_in_to_cloud(
    const Session& session, std::string_view base_url, std::string_view email,
    std::string_view password, PasswordCheck& check, const CloudIdentityOptions& options);

// The failure text of a sign-in whose password the service refused.
[[nodiscard]] std::string cloud_password_refused();

}  // namespace velmora::app
