#include "basic_auth.hpp"

#include <cstdint>

namespace velmora::webdav {

namespace {

std::string base64(std::string_view bytes) {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto byte = i < taken ? static_cast<std::uint8_t>(bytes[at + i]) : 0;
            group = (group << 8) | byte;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            encoded += i <= taken ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return encoded;
}

}  // namespace

std::string basic_authorization(std::string_view username, std::string_view password) {
    std::string credentials(username);
    credentials += ':';
    credentials += password;
    return "Basic " + base64(credentials);
}

}  // namespace velmora::webdav
