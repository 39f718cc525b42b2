#pragma once
// fetch_ad_image: one creative's image as a data URL (image_data_url.hpp): GET base +
// "/v1/ads/asset?id=ID" on a new control_plane_http_client, no token, 5 s. The body is taken up
// to 524,288 bytes and the transfer dropped at the next byte, so an oversized image is never
// held whole. A failure before a reply, a status from 400 to 599, a body that breaks off or
// goes over the limit, or a type other than PNG, JPEG or WEBP gives none.
//
// Threads: a task on the shared runtime; the texts are borrowed until the await completes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/types/task.hpp>

namespace velmora::commands {

inline constexpr std::size_t kAdImageMaxBytes = 524'288;

[[nodiscard]] Task<std::optional<std::string>> fetch_ad_image(std::string_view base_url,
                                                              std::string_view asset_id);

}  // namespace velmora::commands
