#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <velmora/storage/credential_transport.hpp>
#include <velmora/storage/url_origin.hpp>

namespace velmora::storage {
namespace {

// The host of an authority, without user information, port or IPv6 brackets.
std::string_view authority_host(std::string_view authority) {
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string_view()
                                               : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

bool may_carry_credentials(std::string_view url) {
    // Lower-cased scheme and authority, empty without "scheme://".
    const std::string origin = url_origin(url);
    const std::size_t mark = origin.find("://");
    if (mark == std::string::npos) return false;
    const std::string_view scheme = std::string_view(origin).substr(0, mark);
    const std::string_view host = authority_host(std::string_view(origin).substr(mark + 3));
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && is_loopback_host(host);
}

}  // namespace velmora::storage
