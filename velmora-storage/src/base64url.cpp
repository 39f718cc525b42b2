#include "base64url.hpp"

namespace velmora::storage {

std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const std::uint8_t byte : bytes) {
        bits = (bits << 8) | byte;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            text += kAlphabet[(bits >> pending) & 0x3f];
        }
    }
    if (pending > 0) text += kAlphabet[(bits << (6 - pending)) & 0x3f];
    return text;
}

}  // namespace velmora::storage
