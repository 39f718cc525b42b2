/*
 * Converts between bytes and unpadded URL-safe Base64 text through libsodium, with one variant for
 * both directions.
 */
#include "base64url.hpp"

#include <sodium.h>

namespace velmora::cp_client {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    // The macro counts the terminating NUL: one byte needs 2 characters and takes 3 here.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a stray character and still reports success, hence
    // the second test on where it stopped.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, kVariant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace velmora::cp_client
