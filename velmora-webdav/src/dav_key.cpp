#include "dav_key.hpp"

#include <algorithm>
#include <optional>

namespace velmora::webdav {

namespace {

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

bool has_parent_segment(std::string_view key) {
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find('/', start), key.size());
        if (key.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool is_safe_key(std::string_view key) {
    return key.find_first_of("?#") == std::string_view::npos &&
           std::ranges::none_of(key, is_control) && !has_parent_segment(key);
}

std::string_view strip_slashes(std::string_view text) {
    text = strip_leading_slashes(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

std::string_view strip_leading_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    return text;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            const std::optional<int> high = hex_value(text[at + 1]);
            const std::optional<int> low = hex_value(text[at + 2]);
            if (high && low) {
                decoded += static_cast<char>(*high * 16 + *low);
                at += 2;
                continue;
            }
        }
        decoded += text[at];
    }
    return decoded;
}

}  // namespace velmora::webdav
