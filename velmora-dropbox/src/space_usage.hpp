#pragma once
// The account's figures from a space-usage reply: used from `used`, total from
// `allocation.allocated` (individual and team allocations alike), each only when it is an
// unsigned integer. Free is never given. A reply that is not JSON gives all figures absent.

#include <string_view>
#include <velmora/storage/quota_info.hpp>

namespace velmora::dropbox {

[[nodiscard]] storage::QuotaInfo read_space_usage(std::string_view reply_text);

}  // namespace velmora::dropbox
