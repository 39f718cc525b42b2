/*
 * Checks the control plane's HTTP client options: connecting and the request as a whole each get
 * 20 seconds, and no CA bundle path is set.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <velmora/cp-client/control_plane_http_client.hpp>

namespace velmora::cp_client::control_plane_http_client_test {
namespace {

TEST(ControlPlaneHttpClient, BoundsEveryRequestAndItsConnectionBy20Seconds) {
    const storage::HttpClient client = control_plane_http_client();
    EXPECT_EQ(client.options().request_timeout, std::chrono::seconds(20));
    EXPECT_EQ(client.options().connect_timeout, std::chrono::seconds(20));
    EXPECT_EQ(client.options().ca_bundle_path, std::nullopt);
}

}  // namespace
}  // namespace velmora::cp_client::control_plane_http_client_test
