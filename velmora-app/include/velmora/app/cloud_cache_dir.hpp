#pragma once
// The folder of a cloud account's local cache (the offline copy of its cloud space, the
// trusted-device record): the data folder's "cache/cloud/" and 16 lower-case hexadecimal digits
// of SipHash-1-3 under the zero key over the account text's bytes followed by 0xFF. The same
// text always names the same folder; texts that differ in letter case name different ones.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::app {

// The 16 digits alone ("abc" gives "ef09e0f4895a251d").
[[nodiscard]] std::string cloud_cache_name(std::string_view account);

[[nodiscard]] std::filesystem::path cloud_cache_dir(std::string_view account);

}  // namespace velmora::app
