#pragma once
// onedrive_account_visitor: the label shown for a linked OneDrive account, read from the reply
// of Graph's "/me/drive" with $select=owner: the first string of owner.user's displayName,
// email and userPrincipalName. Nothing when the reply is not JSON or has none of them.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::optional<std::string> onedrive_account_visitor(std::string_view drive_reply);

}  // namespace velmora::storage
