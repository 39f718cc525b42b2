#include <velmora/storage/percent_encoding.hpp>

namespace velmora::storage {

namespace {

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void encode_onto(std::string& encoded, std::string_view text, bool keep_slash) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            encoded += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0x0F];
    }
}

std::string encode(std::string_view text, bool keep_slash) {
    std::string encoded;
    encoded.reserve(text.size());
    encode_onto(encoded, text, keep_slash);
    return encoded;
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
    return encode(text, false);
}

std::string percent_encode_path(std::string_view text) {
    return encode(text, true);
}

void append_percent_encoded(std::string& to, std::string_view text) {
    encode_onto(to, text, false);
}

}  // namespace velmora::storage
