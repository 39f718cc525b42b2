/*
 * Converts names between UTF-8 and UTF-16. The directions treat bad input differently:
 * utf16_from_utf8 refuses the whole text when one sequence is malformed, while utf8_from_utf16
 * never refuses and puts a replacement character where a surrogate stands alone. Both work through
 * single code points, with surrogate pairs joined or split on the way.
 */
#include <velmora/winfsp/utf16.hpp>

namespace velmora::winfsp {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}
bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

struct LeadForm {
    std::size_t length;
    char32_t bits;     // the code point bits the lead byte carries
    char32_t minimum;  // the smallest code point this length may encode
};

// Absent for a byte that cannot start a multi-byte sequence: a continuation byte (0x80 to 0xBF) or
// 0xF8 and above. ASCII is handled before this is called.
std::optional<LeadForm> lead_form(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return LeadForm{2, lead & 0x1Fu, 0x80};
    if ((lead & 0xF0) == 0xE0) return LeadForm{3, lead & 0x0Fu, 0x800};
    if ((lead & 0xF8) == 0xF0) return LeadForm{4, lead & 0x07u, 0x10000};
    return std::nullopt;
}

// The code point starting at text[at], or absent when the sequence there is not well-formed.
std::optional<Decoded> decode_utf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    const auto form = lead_form(lead);
    // The length check comes before the loop, which would otherwise read past the end of a
    // truncated sequence.
    if (!form || at + form->length > text.size()) {
        return std::nullopt;
    }
    char32_t code_point = form->bits;
    for (std::size_t i = 1; i < form->length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte)) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 =
        // 0xE9.
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    // Rejects overlong forms (C0 80 would give 0, below the minimum 0x80), values past Unicode's
    // end, and surrogates, which UTF-8 may not encode.
    if (code_point < form->minimum || code_point > 0x10FFFF || is_high_surrogate(code_point) ||
        is_low_surrogate(code_point)) {
        return std::nullopt;
    }
    return Decoded{code_point, form->length};
}

// Picks the shortest form for the value: U+20AC takes three bytes, E2 82 AC. It does not check for
// surrogates, so callers must have replaced them.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace

std::optional<std::u16string> utf16_from_utf8(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_utf8(text, at);
        if (!decoded) {
            return std::nullopt;
        }
        const char32_t code_point = decoded->code_point;
        if (code_point < 0x10000) {
            out.push_back(static_cast<char16_t>(code_point));
        } else {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
        }
        at += decoded->length;
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char32_t unit = text[at];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as alone.
        if (is_high_surrogate(unit) && at + 1 < text.size() && is_low_surrogate(text[at + 1])) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00));
            // Skips the low surrogate just consumed; the loop itself steps past the high one.
            ++at;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // Only the lone unit is replaced. After two high surrogates and a low one, the first
            // is replaced and the other two still form a pair.
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace velmora::winfsp
