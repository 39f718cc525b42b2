/*
 * Converts bytes to lowercase hexadecimal text and back. Parsing is strict about length and case,
 * so each byte sequence has exactly one accepted spelling.
 */
#include <string_view>
#include <velmora/state/hex_text.hpp>

namespace velmora::state {

namespace {

std::optional<std::uint8_t> lower_hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // High half first: byte 0xaf gives 'a' (10), then 'f' (15).
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

// The text must hold exactly two digits per output byte, which also keeps the indexing below in
// range. On a bad digit, bytes before it have already been written to out, so callers must discard
// the buffer when this returns false.
bool parse_lower_hex(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto high = lower_hex_digit(text[2 * i]);
        const auto low = lower_hex_digit(text[2 * i + 1]);
        if (!high || !low) return false;
        out[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return true;
}

std::optional<Hash> parse_hash_hex(std::string_view text) {
    Hash hash;
    if (!parse_lower_hex(text, hash.bytes)) return std::nullopt;
    return hash;
}

}  // namespace velmora::state
