/*
 * Parses the text of an origin into scheme, host, optional port and a serialised URL, and decides
 * whether a relying party ID may be used with a host. The input is cleaned and its scheme split
 * off and lowered; the schemes in the table then go through authority, host and port parsing,
 * while other schemes keep their remainder unparsed and get no host. A refusal comes back as an
 * InvalidChallenge error with a short description. Parsed hosts are already lower case, and the
 * relying party check depends on that because it lowers only the ID.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <velmora/cp-client/passkey_origin.hpp>

namespace velmora::cp_client {
namespace {

struct SpecialScheme {
    std::string_view name;
    std::uint16_t default_port;
};

constexpr std::array<SpecialScheme, 5> kSpecialSchemes = {
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

std::unexpected<PasskeyError> refused(std::string_view description) {
    return std::unexpected(
        PasskeyError{PasskeyErrorKind::InvalidChallenge, std::string(description)});
}

bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Changes ASCII letters only, so the result does not depend on the locale as std::tower-style
// functions would.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go wherever they are.
std::string cleaned(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

bool forbidden_in_domain(char c) {
    // Where char is signed, a byte from 0x80 up would compare as negative and pass for a control
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
    // '%' is in the set, so a percent-encoded host is refused, not decoded.
    return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

bool is_ipv4_like(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && std::ranges::all_of(last, ascii_digit);
}

bool valid_ipv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const std::string_view part = host.substr(0, host.find('.'));
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that is not a digit, so the comparison with the
        // end is what refuses "1x".
        if (part.empty() || error != std::errc{} || end != part.data() + part.size() ||
            value > 255) {
            return false;
        }
        ++parts;
        // The last part has no dot after it and fills what is left; in every other round the dot
        // can be skipped below.
        if (part.size() == host.size()) break;
        host.remove_prefix(part.size() + 1);
    }
    return parts == 4;
}

PasskeyResult<std::string> parse_host(std::string_view host) {
    if (host.empty()) return refused("empty host");
    // A bracketed host returns before the domain checks, which would refuse its brackets and
    // colons.
    if (host.front() == '[') {
        if (host.back() != ']') return refused("invalid IPv6 address");
        return lowered(host);
    }
    // Names are not converted to punycode here, so an international name has to arrive in its
    // "xn--" form.
    if (std::ranges::any_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return refused("invalid international domain name");
    }
    if (std::ranges::any_of(host, forbidden_in_domain)) return refused("invalid domain character");
    std::string domain = lowered(host);
    // A numeric last label demands a full address: "10.0.1" has three parts and is refused instead
    // of passing as a domain name.
    if (is_ipv4_like(domain) && !valid_ipv4(domain)) return refused("invalid IPv4 address");
    return domain;
}

// An empty result means that no port was written or that it is the default. With default 443, ""
// and "443" give nothing and "8443" gives 8443.
PasskeyResult<std::optional<std::uint16_t>> parse_port(std::string_view digits,
                                                       std::uint16_t default_port) {
    if (digits.empty()) return std::nullopt;
    // Wider than the result type, so 65536 is read and refused instead of wrapping to 0.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
        return refused("invalid port number");
    }
    if (value == default_port) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The path, query and fragment after the host: backslashes in the path become slashes, an
// empty path is "/", and blanks, controls and non-ASCII bytes are percent-encoded.
std::string serialised_rest(std::string_view rest) {
    // Without a query or fragment the search gives npos, which min turns into the length, making
    // all of rest the path.
    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    std::string out(path_end == 0 ? "/" : "");
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (i < path_end && c == '\\') c = '/';
        const auto byte = static_cast<unsigned char>(c);
        // '%' itself passes unchanged, so "a b" becomes "a%20b" and an existing "%20" is not
        // encoded twice.
        if (byte <= 0x20 || byte >= 0x7f) {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

PasskeyResult<PasskeyOrigin> parse_special(std::string scheme, std::uint16_t default_port,
                                           std::string_view rest) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string userinfo;
    // The last '@' ends the userinfo: "u@v@h" has host "h". The '@' stays in userinfo, so an
    // absent one adds nothing to the serialised text.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = std::string(authority.substr(0, at + 1));
        authority.remove_prefix(at + 1);
    }
    const std::size_t bracket = authority.rfind(']');
    std::size_t colon = authority.rfind(':');
    // A colon before the closing bracket belongs to the IPv6 address: "[::1]" has no port, while
    // in "[::1]:8443" the last colon follows the bracket.
    if (bracket != std::string_view::npos && colon != std::string_view::npos && colon < bracket) {
        colon = std::string_view::npos;
    }
    PasskeyResult<std::string> host = parse_host(authority.substr(0, colon));
    if (!host) return std::unexpected(host.error());
    PasskeyResult<std::optional<std::uint16_t>> port = parse_port(
        colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1),
        default_port);
    if (!port) return std::unexpected(port.error());

    PasskeyOrigin origin{.scheme = std::move(scheme), .host = std::move(*host), .port = *port};
    // Built from origin's members because scheme and host have been moved into it.
    const std::string port_text = origin.port ? fmt::format(":{}", *origin.port) : std::string();
    origin.serialised = fmt::format("{}://{}{}{}{}", origin.scheme, userinfo, origin.host, port_text,
                                    serialised_rest(rest.substr(authority_end)));
    return origin;
}

}  // namespace

PasskeyResult<PasskeyOrigin> parse_passkey_origin(std::string_view text) {
    const std::string input = cleaned(text);
    const std::size_t colon = input.find(':');
    // The colon must be found before the range up to it is formed, so the order of these tests
    // matters. "a.example:8443" passes with "a.example" as its scheme and ends up without a host.
    const bool has_scheme =
        !input.empty() && ascii_alpha(input.front()) && colon != std::string::npos &&
        std::all_of(input.begin(), input.begin() + static_cast<long>(colon), [](char c) {
            return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
        });
    if (!has_scheme) return refused("relative URL without a base");
    std::string scheme = lowered(std::string_view(input).substr(0, colon));
    const std::string_view rest = std::string_view(input).substr(colon + 1);
    const auto special = std::ranges::find(kSpecialSchemes, scheme, &SpecialScheme::name);
    if (special != kSpecialSchemes.end()) {
        return parse_special(std::move(scheme), special->default_port, rest);
    }
    // Any other scheme keeps the rest as it stands and has no host to serve a relying party.
    PasskeyOrigin origin{.serialised = scheme + ":" + std::string(rest), .scheme = scheme};
    return origin;
}

// The ID must equal the host or be a parent domain with at least two labels. For
// "login.example.com", "Example.com" is allowed, "ample.com" fails because an 'x' stands before
// it, and "com" fails for lack of a dot.
bool rp_id_allowed(std::string_view rp_id, std::string_view host) {
    if (rp_id.empty() || host.empty()) return false;
    const std::string id = lowered(rp_id);
    if (id == host) return true;
    if (host.front() == '[' || is_ipv4_like(host)) return false;
    // The size test comes first so that the index of the character before the suffix cannot wrap
    // below zero.
    const bool whole_labels =
        host.size() > id.size() && host.ends_with(id) && host[host.size() - id.size() - 1] == '.';
    const bool below_top_label =
        id.find('.') != std::string::npos && !id.starts_with('.') && !id.ends_with('.');
    return whole_labels && below_top_label;
}

}  // namespace velmora::cp_client
