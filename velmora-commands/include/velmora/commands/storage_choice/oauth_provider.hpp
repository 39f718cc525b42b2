#pragma once
// first_oauth_provider: the provider of the first back end of a disk that a linked provider
// account serves (Dropbox, Google Drive or OneDrive), in the list's order; None when there is
// none. The codes are the ones the page knows: 0, 1, 2 and 3.
//
// Pure; any thread.

#include <cstdint>
#include <span>
#include <velmora/storage/backend_config.hpp>

namespace velmora::commands {

enum class OauthProvider : std::uint8_t { Dropbox = 0, GoogleDrive = 1, OneDrive = 2, None = 3 };

[[nodiscard]] OauthProvider first_oauth_provider(std::span<const storage::BackendConfig> backends);

}  // namespace velmora::commands
