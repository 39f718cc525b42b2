#include "base_url.hpp"

#include <array>
#include <cstdint>

namespace velmora::webdav {

namespace {

constexpr std::string_view kSchemeMark = "://";

// The Unicode white-space characters other than ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character that text begins (front) or ends (!front) with, or 0.
std::size_t space_length(std::string_view text, bool front) {
    if (text.empty()) return 0;
    if (is_ascii_space(front ? text.front() : text.back())) return 1;
    for (const std::string_view space : kWideSpaces) {
        if (front ? text.starts_with(space) : text.ends_with(space)) return space.size();
    }
    return 0;
}

std::string_view trim_spaces(std::string_view text) {
    while (const std::size_t length = space_length(text, true)) text.remove_prefix(length);
    while (const std::size_t length = space_length(text, false)) text.remove_suffix(length);
    return text;
}

}  // namespace

std::string normalize_base_url(std::string_view base_url) {
    std::string normalized(trim_spaces(base_url));
    if (!normalized.ends_with('/')) normalized += '/';
    return normalized;
}

std::string base_url_path(std::string_view normalized_url) {
    const std::size_t mark = normalized_url.find(kSchemeMark);
    if (mark == std::string_view::npos) return std::string(normalized_url);
    const std::string_view rest = normalized_url.substr(mark + kSchemeMark.size());
    const std::size_t slash = rest.find('/');
    return slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
}

std::string without_user_info(std::string_view url) {
    const std::size_t mark = url.find(kSchemeMark);
    if (mark == std::string_view::npos) return std::string(url);
    const std::size_t authority = mark + kSchemeMark.size();
    const std::size_t authority_end = url.find_first_of("/?#", authority);
    const std::string_view host_part = url.substr(authority, authority_end - authority);
    const std::size_t at = host_part.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string cleaned(url.substr(0, authority));
    cleaned += url.substr(authority + at + 1);
    return cleaned;
}

}  // namespace velmora::webdav
