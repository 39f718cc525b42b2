#include <cstdint>
#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::storage {

namespace {

struct Sequence {
    std::size_t length;  // bytes taken from the input
    bool valid;          // false: a maximal ill-formed subsequence, shown as U+FFFD
};

bool in_range(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
    return byte >= low && byte <= high;
}

// The range allowed for the byte after a lead byte; later bytes are 0x80..0xBF.
std::size_t expected_length(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high) {
    low = 0x80;
    high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) return 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (in_range(lead, 0xE0, 0xEF)) return 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (in_range(lead, 0xF0, 0xF4)) return 4;
    return 0;
}

Sequence next_sequence(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) return {1, true};
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    const std::size_t length = expected_length(lead, low, high);
    if (length == 0) return {1, false};
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return {i, false};
        const auto byte = static_cast<std::uint8_t>(bytes[at + i]);
        if (!in_range(byte, i == 1 ? low : 0x80, i == 1 ? high : 0xBF)) return {i, false};
    }
    return {length, true};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
    const Sequence sequence = next_sequence(bytes, 0);
    return sequence.valid ? sequence.length : 0;
}

std::string decode_utf8_lossy(std::string_view bytes, std::size_t max_characters) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    for (std::size_t characters = 0; at < bytes.size() && characters < max_characters;
         ++characters) {
        const Sequence sequence = next_sequence(bytes, at);
        if (sequence.valid) {
            text.append(bytes.substr(at, sequence.length));
        } else {
            text.append("\uFFFD");
        }
        at += sequence.length;
    }
    return text;
}

}  // namespace velmora::storage
