#include "utf8.hpp"

#include <cstddef>

namespace velmora {
namespace {

// Length of the sequence a lead byte opens; 0 when no sequence may start with it.
std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t second) {
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation(second);
    }
}

}  // namespace

std::expected<void, EncodingError> check_utf8(std::span<const std::uint8_t> text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = sequence_length(text[start]);
        if (length == 0) {
            return std::unexpected(EncodingError::invalid_utf8(start, 1));
        }
        for (std::size_t offset = 1; offset < length; ++offset) {
            if (start + offset == text.size()) {
                return std::unexpected(EncodingError::incomplete_utf8(start));
            }
            const std::uint8_t byte = text[start + offset];
            const bool fits =
                offset == 1 ? second_byte_fits(text[start], byte) : is_continuation(byte);
            if (!fits) {
                return std::unexpected(EncodingError::invalid_utf8(start, offset));
            }
        }
        start += length;
    }
    return {};
}

}  // namespace velmora
