#include <velmora/storage/log_redaction.hpp>

namespace velmora::storage {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_scheme_char(char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

// The characters a URL holds unescaped: unreserved, reserved and "%".
bool is_url_char(char c) {
    return is_ascii_alnum(c) ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The URL whose "://" sits at `separator`: [scheme start, end).
struct UrlSpan {
    std::size_t begin;
    std::size_t authority;
    std::size_t end;
};

UrlSpan url_at(std::string_view text, std::size_t separator) {
    std::size_t begin = separator;
    while (begin > 0 && is_scheme_char(text[begin - 1])) --begin;
    const std::size_t authority = separator + 3;
    std::size_t end = authority;
    while (end < text.size() && is_url_char(text[end])) ++end;
    return {begin, authority, end};
}

// scheme://authority/path with the user information and the query (with what follows) cut.
std::string redacted_url(std::string_view url_text, std::size_t authority) {
    std::string_view rest = url_text.substr(authority);
    const std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
    if (const std::size_t at = rest.substr(0, host_end).rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    rest = rest.substr(0, rest.find('?'));
    std::string out(url_text.substr(0, authority));
    out += rest;
    return out;
}

}  // namespace

std::string redact_for_log(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t separator = text.find("://", search);
        if (separator == std::string_view::npos) break;
        const UrlSpan url = url_at(text, separator);
        out += text.substr(copied, url.begin - copied);
        out += redacted_url(text.substr(url.begin, url.end - url.begin), url.authority - url.begin);
        copied = url.end;
        search = url.end;
    }
    out += text.substr(copied);
    return out;
}

}  // namespace velmora::storage
