#pragma once
// parse_drive_quota: the space figures of a Graph drive resource ("/me/drive" with
// $select=quota): used, total and free from the "quota" object's "used", "total" and
// "remaining". A figure counts when it is a non-negative JSON integer or a text of decimal
// digits after at most one "+" that fits in 64 bits; anything else, and a text that is not
// JSON, leaves it absent.

#include <string_view>
#include <velmora/storage/quota_info.hpp>

namespace velmora::onedrive {

[[nodiscard]] storage::QuotaInfo parse_drive_quota(std::string_view text);

}  // namespace velmora::onedrive
