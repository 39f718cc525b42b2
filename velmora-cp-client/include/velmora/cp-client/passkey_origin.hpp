#pragma once
// The passkey origin: the build's https address of the maker's site, parsed as an absolute URL
// by the WHATWG URL rules, minimally: a scheme and, for the special schemes (http, https, ws,
// wss, ftp), an ASCII host (lower-cased; IPv4 as four decimal parts), an optional port (the
// scheme's default left out) and a path ("/" when there is none). A text that is not such a
// URL gives InvalidChallenge with the parser's description ("relative URL without a base",
// "empty host", "invalid port number", ...). International domain names are not converted
// and are refused.
//
// rp_id_allowed: whether a relying-party id may be used from this host: the host itself, or a
// parent domain of it by whole labels that is not a bare top label ("example.com" for
// "login.example.com", never "com"). An IP address allows only itself. Letters compare
// without case. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/cp-client/passkey_error.hpp>

namespace velmora::cp_client {

struct PasskeyOrigin {
    std::string serialised = {};  // "https://example.com/"
    std::string scheme = {};      // "https"
    std::string host = {};        // "example.com"; empty for a URL without one
    std::optional<std::uint16_t> port = {};
};

[[nodiscard]] PasskeyResult<PasskeyOrigin> parse_passkey_origin(std::string_view origin);

[[nodiscard]] bool rp_id_allowed(std::string_view rp_id, std::string_view host);

}  // namespace velmora::cp_client
