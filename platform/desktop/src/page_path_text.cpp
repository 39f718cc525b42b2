/*
 * Turns a path, which may hold arbitrary bytes, into valid UTF-8 text for a page, and such text
 * back into the path. A byte that is not part of valid UTF-8 becomes U+FFFD followed by two hex
 * digits. A U+FFFD already in the path is escaped in the same way, so the two cannot be confused,
 * and a path without a zero byte comes back byte for byte.
 */
#include <charconv>
#include <cstdint>
#include <optional>
#include <velmora/desktop/page_path_text.hpp>

namespace velmora::desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t valid_sequence_length(std::string_view text) {
    // The text must not be empty; the caller's loop sees to that.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The least code point that needs this length. It refuses overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and so is not valid.
    std::uint32_t smallest = 0;
    std::uint32_t code_point = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, smallest = 0x80, code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, smallest = 0x800, code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, smallest = 0x10000, code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t at = 1; at < length; ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (!is_continuation(byte)) return 0;
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < smallest || code_point > 0x10FFFF || surrogate) return 0;
    return length;
}

// The byte 0xFF becomes U+FFFD and "FF"; the three bytes of a literal U+FFFD become three such
// escapes.
void append_escaped(std::string& to, std::string_view bytes) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        to += kReplacement;
        to += kDigits[value >> 4];
        to += kDigits[value & 0x0F];
    }
}

// The byte an escape at the start of `text` stands for: U+FFFD and the two digits of a byte
// that is never written as itself.
std::optional<std::uint8_t> escaped_byte(std::string_view text) {
    if (!text.starts_with(kReplacement)) return std::nullopt;
    const std::string_view digits = text.substr(kReplacement.size(), 2);
    std::uint8_t byte = 0;
    // Both digits must be there and be hex. Values below 0x80 are refused because
    // page_text_of_path never escapes them, so U+FFFD followed by "2F" stays text and does not
    // become a slash.
    if (digits.size() != 2 ||
        std::from_chars(digits.data(), digits.data() + 2, byte, 16).ptr != digits.data() + 2 ||
        byte < 0x80) {
        return std::nullopt;
    }
    return byte;
}

}  // namespace

std::string page_text_of_path(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    while (!path.empty()) {
        const std::size_t length = valid_sequence_length(path);
        if (length == 0) {
            // Just one byte is escaped before looking again, so a broken start does not swallow
            // what follows: E2 41 gives an escape for E2 and then a plain "A".
            append_escaped(text, path.substr(0, 1));
            path.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = path.substr(0, length);
        if (sequence == kReplacement)
            append_escaped(text, sequence);
        else
            text += sequence;
        path.remove_prefix(length);
    }
    return text;
}

std::optional<std::string> path_of_page_text(std::string_view text) {
    // A zero byte would end the path early in a system call that takes a C string.
    if (text.contains('\0')) return std::nullopt;
    std::string path;
    path.reserve(text.size());
    while (!text.empty()) {
        if (const auto byte = escaped_byte(text)) {
            path += static_cast<char>(*byte);
            text.remove_prefix(kReplacement.size() + 2);
            continue;
        }
        // A U+FFFD that starts no valid escape is copied like other text, byte by byte.
        path += text.front();
        text.remove_prefix(1);
    }
    return path;
}

}  // namespace velmora::desktop
