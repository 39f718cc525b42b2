#pragma once
// Where linking a Dropbox, Google Drive or OneDrive account goes and how long it waits: by
// default the providers' own hosts, the fixed loopback port and two minutes for the user in the
// browser. A test points them at its fake provider and a free port.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <velmora/storage/oauth_authorize_url.hpp>

namespace velmora::app {

struct ProviderConnectSettings {
    // Every address of that provider (authorisation page, token, identity) at this origin;
    // none: the provider's own hosts.
    std::optional<std::string> dropbox_origin;
    std::optional<std::string> gdrive_origin;
    std::optional<std::string> onedrive_origin;
    std::uint16_t port = storage::kOAuthLoopbackPort;  // 0: a free one, the redirect naming it
    std::chrono::milliseconds wait_limit{120'000};
};

}  // namespace velmora::app
