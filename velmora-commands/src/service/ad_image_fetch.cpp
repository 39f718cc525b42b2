/*
 * Fetches an ad's picture from the control plane and returns it as a data URL, or nothing on
 * failure.
 */
#include <velmora/commands/service/ad_image_fetch.hpp>
#include <velmora/commands/service/image_data_url.hpp>
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/service_request.hpp>

namespace velmora::commands {

Task<std::optional<std::string>> fetch_ad_image(std::string_view base_url,
                                                std::string_view asset_id) {
    // Lives in the coroutine frame, so the address passed below stays valid across the await. The
    // two string views are not copied there; the caller must keep their text alive until the task
    // ends.
    const storage::HttpClient http = cp_client::control_plane_http_client();
    const cp_client::ServiceRequest request{
        .method = storage::HttpMethod::Get,
        .path = "/v1/ads/asset",
        .query = {{"id", asset_id}},
        .timeout = std::chrono::seconds(5),
        .max_response_bytes = kAdImageMaxBytes,
        .status_rule = cp_client::StatusRule::Refusal,
    };
    const auto reply =
        co_await cp_client::send_service_request({base_url, nullptr, &http}, request);
    if (!reply) co_return std::nullopt;
    co_return image_data_url(reply->body);
}

}  // namespace velmora::commands
