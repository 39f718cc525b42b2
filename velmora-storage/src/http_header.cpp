#include <algorithm>
#include <velmora/storage/http_header.hpp>

namespace velmora::storage {

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<std::string_view> find_header(std::span<const HttpHeader> headers,
                                            std::string_view name) {
    for (const HttpHeader& header : headers) {
        if (same_name(header.name, name)) return header.value;
    }
    return std::nullopt;
}

}  // namespace velmora::storage
