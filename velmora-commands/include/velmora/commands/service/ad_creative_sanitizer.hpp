#pragma once
// sanitize_ad_creative: a creative of the service's manifest as it may reach the page: its
// headline, body and call to action cut to their first 80, 240 and 32 characters (code points),
// a target kept only when it begins with exactly "https://"; none when its headline is blank
// (Unicode white space only) or its weight is 0. The other fields stay as they are.
//
// Pure; any thread.

#include <optional>
#include <velmora/cp-client/ads_manifest.hpp>

namespace velmora::commands {

[[nodiscard]] std::optional<cp_client::AdCreative> sanitize_ad_creative(
    cp_client::AdCreative creative);

}  // namespace velmora::commands
