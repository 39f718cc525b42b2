#pragma once
// Decompresses one complete Brotli stream held in memory. A damaged or truncated stream, or
// bytes after its end, give none. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

[[nodiscard]] std::optional<std::string> brotli_decompressed(std::string_view stream);

}  // namespace velmora::desktop
