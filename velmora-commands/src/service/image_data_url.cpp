/*
 * Turns image bytes into a base64 data URL, taking the media type from the leading bytes and not
 * from a file name or a declared type. Bytes that match neither PNG, JPEG nor WebP give no URL.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <velmora/commands/service/base64.hpp>
#include <velmora/commands/service/image_data_url.hpp>

namespace velmora::commands {
namespace {

constexpr std::array<std::uint8_t, 4> kPngStart = {0x89, 0x50, 0x4E, 0x47};
constexpr std::array<std::uint8_t, 3> kJpegStart = {0xFF, 0xD8, 0xFF};
constexpr std::size_t kWebpLeast = 13;

// The size test has to come first, because subspan past the end of the bytes is undefined
// behaviour.
bool holds_bytes_at(std::span<const std::uint8_t> bytes, std::size_t offset,
                    std::span<const std::uint8_t> expected) {
    return bytes.size() >= offset + expected.size() &&
           std::ranges::equal(bytes.subspan(offset, expected.size()), expected);
}

bool holds_text_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
    return holds_bytes_at(bytes, offset,
                          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string_view> image_type(std::span<const std::uint8_t> bytes) {
    if (holds_bytes_at(bytes, 0, kPngStart)) return "image/png";
    if (holds_bytes_at(bytes, 0, kJpegStart)) return "image/jpeg";
    // The two marks cover bytes 0 to 3 and 8 to 11, with bytes 4 to 7 left unchecked. The minimum
    // of 13 asks for at least one byte after those 12, so the bare marks are not taken for an
    // image.
    if (bytes.size() >= kWebpLeast && holds_text_at(bytes, 0, "RIFF") &&
        holds_text_at(bytes, 8, "WEBP"))
        return "image/webp";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> image_data_url(std::span<const std::uint8_t> bytes) {
    const auto type = image_type(bytes);
    if (!type) return std::nullopt;
    return "data:" + std::string(*type) + ";base64," + base64_encode(bytes);
}

}  // namespace velmora::commands
