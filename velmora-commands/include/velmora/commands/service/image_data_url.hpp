#pragma once
// image_data_url: an image as a "data:" address the page can show, "data:{type};base64,{all
// the bytes in Base64}", its type told by its first bytes: "image/png" (89 50 4E 47),
// "image/jpeg" (FF D8 FF) or "image/webp" ("RIFF" at 0 and "WEBP" at 8, 13 bytes at least).
// Anything else gives none. The promotions the account service sends are shown this way.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::commands {

[[nodiscard]] std::optional<std::string> image_data_url(std::span<const std::uint8_t> bytes);

}  // namespace velmora::commands
