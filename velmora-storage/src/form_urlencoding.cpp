#include <velmora/storage/form_urlencoding.hpp>

namespace velmora::storage {
namespace {

bool stays(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
           byte == '_';
}

}  // namespace

std::string form_urlencode(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (stays(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string form_urlencoded_query(std::span<const QueryPair> pairs) {
    std::string query;
    for (const QueryPair& pair : pairs) {
        if (!query.empty()) query += '&';
        query += form_urlencode(pair.name);
        query += '=';
        query += form_urlencode(pair.value);
    }
    return query;
}

}  // namespace velmora::storage
