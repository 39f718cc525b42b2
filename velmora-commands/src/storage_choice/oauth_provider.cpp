/*
 * Maps a list of storage backends to the OAuth provider of the first one that needs one, in list
 * order; with WebDAV, then Gdrive, then Dropbox, the answer is GoogleDrive.
 */
#include <velmora/commands/storage_choice/oauth_provider.hpp>

namespace velmora::commands {

OauthProvider first_oauth_provider(std::span<const storage::BackendConfig> backends) {
    for (const storage::BackendConfig& backend : backends) {
        if (std::holds_alternative<storage::config::Dropbox>(backend))
            return OauthProvider::Dropbox;
        if (std::holds_alternative<storage::config::Gdrive>(backend))
            return OauthProvider::GoogleDrive;
        if (std::holds_alternative<storage::config::OneDrive>(backend))
            return OauthProvider::OneDrive;
    }
    // Reached for an empty list as well as for one without these three kinds.
    return OauthProvider::None;
}

}  // namespace velmora::commands
