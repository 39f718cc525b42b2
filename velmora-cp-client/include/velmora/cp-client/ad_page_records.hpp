#pragma once
// The promotion records as they are handed to the page, compact JSON with their keys in a fixed
// order (json_writer.hpp):
//
//   AdRules     max_per_session, min_interval_secs, dismissible, duration_secs,
//               skippable_after_secs, interval_minutes, on_startup (absent limits as null)
//   AdCreative  id, kind, headline, body, cta, image, target_url (null when absent), weight
//
// The page's creative carries "image", the picture its "asset_id" names, already fetched and
// given as a data URL, and no "asset_id". Text that is not valid UTF-8 refuses the record.

#include <string>
#include <string_view>
#include <velmora/cp-client/ads_manifest.hpp>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

[[nodiscard]] JsonResult<std::string> json_ad_rules(const AdRules& rules);
[[nodiscard]] JsonResult<std::string> json_page_creative(const AdCreative& creative,
                                                         std::string_view image);

}  // namespace velmora::cp_client
