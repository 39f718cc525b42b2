/*
 * Builds the HTTP client for the control plane; if that fails, it prints the reason to stderr and
 * aborts, so callers have no error to handle.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <velmora/cp-client/control_plane_http_client.hpp>

namespace velmora::cp_client {

storage::HttpClient control_plane_http_client() {
    auto client = storage::HttpClient::create({kControlPlaneTimeout, kControlPlaneTimeout, {}});
    if (!client) {
        fmt::print(stderr, "client HTTP del servizio account non disponibile: {}\n",
                   client.error().text);
        std::abort();
    }
    return std::move(*client);
}

}  // namespace velmora::cp_client
