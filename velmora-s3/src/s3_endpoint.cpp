#include "s3_endpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <velmora/storage/percent_encoding.hpp>

namespace velmora::s3 {
namespace {

storage::StorageError invalid(std::string_view why) {
    return storage::StorageError::backend("endpoint S3 non valido: " + std::string(why));
}

bool is_refused_in_endpoint(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '?' || c == '#' || c == '@' || c == '\\';
}

std::string lower_case(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return lowered;
}

// Splits "host[:port]" or "[v6]:port"; the port text is empty when absent.
bool split_authority(std::string_view authority, std::string_view& host, std::string_view& port) {
    std::size_t host_end = 0;
    if (authority.starts_with('[')) {
        host_end = authority.find(']');
        if (host_end == std::string_view::npos) return false;
        ++host_end;
    } else {
        host_end = std::min(authority.find(':'), authority.size());
    }
    host = authority.substr(0, host_end);
    const std::string_view after = authority.substr(host_end);
    if (!after.empty() && !after.starts_with(':')) return false;
    port = after.empty() ? after : after.substr(1);
    return !host.empty();
}

std::optional<unsigned> port_number(std::string_view port) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

storage::Result<S3Endpoint> parse_s3_endpoint(std::string_view endpoint) {
    if (std::any_of(endpoint.begin(), endpoint.end(), is_refused_in_endpoint)) {
        return std::unexpected(
            invalid("contiene spazi, caratteri di controllo o uno tra ? # @ \\"));
    }
    std::string scheme = "https";
    std::string_view rest = endpoint;
    if (const std::size_t mark = rest.find("://"); mark != std::string_view::npos) {
        scheme = lower_case(rest.substr(0, mark));
        rest.remove_prefix(mark + 3);
    }
    if (scheme != "http" && scheme != "https") {
        return std::unexpected(invalid("lo schema deve essere http o https"));
    }
    const std::size_t path_start = std::min(rest.find('/'), rest.size());
    std::string_view host;
    std::string_view port;
    if (!split_authority(rest.substr(0, path_start), host, port)) {
        return std::unexpected(invalid("manca l'host"));
    }
    // Written as a number, without the scheme's default, the way curl writes the Host header.
    std::string authority = lower_case(host);
    if (!port.empty()) {
        const std::optional<unsigned> number = port_number(port);
        if (!number) return std::unexpected(invalid("porta non valida"));
        if (*number != (scheme == "https" ? 443u : 80u)) authority += fmt::format(":{}", *number);
    }

    std::string_view path = rest.substr(path_start);
    while (path.ends_with('/')) path.remove_suffix(1);
    return S3Endpoint{scheme + "://" + authority, authority, storage::percent_encode_path(path)};
}

}  // namespace velmora::s3
