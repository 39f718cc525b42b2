/*
 * Checks and repairs UTF-8 and trims Unicode white space, working on bytes without decoding code
 * points. Validation and repair share one stepper, which reports how many bytes to consume and
 * whether they are well formed. Trimming returns a view into the caller's text, so that text must
 * outlive the result.
 */
#include <array>
#include <cstdint>
#include <velmora/state/utf8_text.hpp>

namespace velmora::state {

namespace {

struct Utf8Step {
    std::size_t length = 1;  // of the sequence, or of the ill-formed subpart
    bool valid = false;
};

// The well-formed sequence at the start of non-empty text, or the ill-formed subpart there.
Utf8Step next_step(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the second byte's range, narrowed for overlong and surrogate forms
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Example: E0 80 80 is an overlong form. 80 lies below A0, so the step ends after E0, and
        // each 80 then fails as a lead byte: three ill-formed parts.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Text that ends inside a sequence yields what is there as one part: F0 9F 98 is a single
        // part of length 3.
        if (i >= text.size()) return {i, false};
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // The offending byte is left out of the length and read again as a lead: in E2 82 41 the
        // first two bytes are ill-formed and the A survives.
        if (byte < low || byte > high) return {i, false};
        // Only the second byte has a narrowed range; later ones take any continuation byte.
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

// The UTF-8 forms of the White_Space code points beyond ASCII.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Needs non-empty text, which the trimming loop checks. Each wide form begins with a lead byte, so
// in well-formed text a match cannot start inside another character.
std::size_t trailing_white_space_length(std::string_view text) {
    const char last = text.back();
    if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
    for (const std::string_view space : kWideWhiteSpace) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

std::size_t leading_white_space_length(std::string_view text) {
    const char first = text.front();
    if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
    for (const std::string_view space : kWideWhiteSpace) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = next_step(text);
        if (!step.valid) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = next_step(text);
        if (step.valid) {
            repaired.append(text.substr(0, step.length));
        } else {
            // One replacement for each ill-formed part. A lone bad byte becomes three, so the
            // result can outgrow the reserved size.
            repaired.append("\uFFFD");
        }
        // A step is at least one byte long, so the loop ends on any input.
        text.remove_prefix(step.length);
    }
    return repaired;
}

std::string_view trim_trailing_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = trailing_white_space_length(text);
        if (length == 0) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_trailing_white_space(text);
    while (!text.empty()) {
        const std::size_t length = leading_white_space_length(text);
        if (length == 0) break;
        text.remove_prefix(length);
    }
    return text;
}

}  // namespace velmora::state
