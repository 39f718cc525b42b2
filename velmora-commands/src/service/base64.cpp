/*
 * Encodes bytes as standard padded base64, three bytes to four characters.
 */
#include <algorithm>
#include <string_view>
#include <velmora/commands/service/base64.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = std::uint32_t{bytes[at]} << 16;
        if (taken > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
        if (taken > 2) group |= bytes[at + 2];
        for (std::size_t digit = 0; digit < 4; ++digit) {
            // n bytes fill n + 1 digits. The single byte 0x4D gives digits 19 and 16, then
            // padding: "TQ==".
            const bool present = digit <= taken;
            text += present ? kBase64Alphabet[(group >> (18 - 6 * digit)) & 0x3F] : '=';
        }
    }
    return text;
}

}  // namespace velmora::commands
