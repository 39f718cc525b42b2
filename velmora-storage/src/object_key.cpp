#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <velmora/storage/object_key.hpp>

namespace velmora::storage {

namespace {

// The Unicode white-space characters above ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool is_ascii_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view skip_leading_white_space(std::string_view text) {
    for (;;) {
        if (!text.empty() && is_ascii_white_space(text.front())) {
            text.remove_prefix(1);
            continue;
        }
        const auto* wide =
            std::find_if(kWideWhiteSpace.begin(), kWideWhiteSpace.end(),
                         [&](std::string_view space) { return text.starts_with(space); });
        if (wide == kWideWhiteSpace.end()) return text;
        text.remove_prefix(wide->size());
    }
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Blank (empty or only white space) or rooted (its first visible character a separator).
bool blank_or_rooted(std::string_view key) {
    const std::string_view visible = skip_leading_white_space(key);
    return visible.empty() || is_separator(visible.front());
}

}  // namespace

std::optional<std::string> normalize_object_key(std::string_view key) {
    if (blank_or_rooted(key)) return std::nullopt;
    if (key.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string normalized;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = start;
        while (end < key.size() && !is_separator(key[end])) ++end;
        const std::string_view segment = key.substr(start, end - start);
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") {
            if (!normalized.empty()) normalized += '/';
            normalized += segment;
        }
        start = end + 1;
    }
    // Dropping "." and empty segments can leave a blank or rooted key ("./ /x"): the answer
    // must pass the rule itself, so that normalising it again gives it back unchanged.
    if (blank_or_rooted(normalized)) return std::nullopt;
    return normalized;
}

std::string quote_key(std::string_view key) {
    std::string quoted = "\"";
    for (const char c : key) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\0':
                quoted += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace velmora::storage
