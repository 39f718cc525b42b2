#pragma once
// The identity request of a linked provider account and what its reply gives: the label the
// page shows (none when the reply names nobody) and the provider's own id of the user (empty
// when it gives none). Every failure gives neither; it never fails the connection.

#include <optional>
#include <string>
#include <string_view>
#include <velmora/commands/storage_choice/oauth_provider.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct LinkedIdentity {
    std::optional<std::string> label;
    std::string account;
};

// From a 2xx reply body: Google user.emailAddress then user.displayName, id user.permissionId;
// OneDrive onedrive_account_visitor, id owner.user.id; Dropbox name.display_name then email,
// id account_id. A string member is taken as it is, also when empty.
[[nodiscard]] LinkedIdentity identity_from_reply(OauthProvider kind, std::string_view body);

// Sends the kind's identity request to `origin` with the bearer access token.
[[nodiscard]] Task<LinkedIdentity> fetch_identity(const storage::HttpClient& http,
                                                  OauthProvider kind, std::string origin,
                                                  const crypto::LockedText& access_token);

}  // namespace velmora::commands
