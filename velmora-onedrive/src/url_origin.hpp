#pragma once
// same_origin: whether two absolute URLs have the same scheme and authority (host and port,
// user information included), compared ASCII case-insensitively. The back end follows a
// server-given address with its bearer token only when it lies on the configured Graph
// origin; a text without "://" matches nothing.

#include <string_view>

namespace velmora::onedrive {

[[nodiscard]] bool same_origin(std::string_view url, std::string_view other);

}  // namespace velmora::onedrive
