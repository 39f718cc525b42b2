#include <velmora/storage/query_param.hpp>
#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::storage {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decode_utf8_lossy(decoded);
}

}  // namespace

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::optional<std::string> query_param_value(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == target.npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    for (;;) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto equals = piece.find('=');
        if (equals != piece.npos && piece.substr(0, equals) == name) {
            return form_decode(piece.substr(equals + 1));
        }
        if (amp == query.npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace velmora::storage
