/*
 * Checks how a passkey origin is parsed from text and which relying party ids a host may claim.
 * Accepted URLs are compared by their normalised text and bare host, refused ones by the parser's
 * error. The rows share no state, so they can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/passkey_origin.hpp>

namespace velmora::cp_client::passkey_origin_test {
namespace {

TEST(PasskeyOrigin, AbsoluteUrlsSerialiseTheWhatwgWay) {
    struct Case {
        const char* input;
        const char* serialised;
        const char* host;
    };
    // Outer whitespace goes, scheme and host are lowercased, and a scheme's default port is
    // dropped (443 for https, 80 for http). Port 8443 stays in the text but not in the host, while
    // an IPv6 host keeps its brackets.
    const Case cases[] = {
        {"https://velmora.example", "https://velmora.example/", "velmora.example"},
        {"https://velmora.example/", "https://velmora.example/", "velmora.example"},
        {"  HTTPS://Velmora.EXAMPLE:443\n", "https://velmora.example/", "velmora.example"},
        {"https://velmora.example:8443", "https://velmora.example:8443/", "velmora.example"},
        {"http://127.0.0.1:80/", "http://127.0.0.1/", "127.0.0.1"},
        {"https:velmora.example", "https://velmora.example/", "velmora.example"},
        {"https://velmora.example\\path?q", "https://velmora.example/path?q", "velmora.example"},
        {"https://[::1]:9000", "https://[::1]:9000/", "[::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const PasskeyResult<PasskeyOrigin> origin = parse_passkey_origin(c.input);
        ASSERT_TRUE(origin) << passkey_error_text(origin.error());
        EXPECT_EQ(origin->serialised, c.serialised);
        EXPECT_EQ(origin->host, c.host);
    }
}

TEST(PasskeyOrigin, TextsThatAreNotAbsoluteUrlsGiveTheParsersDescription) {
    const std::pair<const char*, const char*> cases[] = {
        {"velmora.example", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"/percorso", "relative URL without a base"},
        {"1https://velmora.example", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://:443", "empty host"},
        {"https://velmora.example:99999", "invalid port number"},
        {"https://velmora.example:8o", "invalid port number"},
        {"https://velmora example", "invalid domain character"},
        {"https://velmorà.example", "invalid international domain name"},
        {"https://1.2.3.999", "invalid IPv4 address"},
    };
    for (const auto& [input, description] : cases) {
        SCOPED_TRACE(input);
        const PasskeyResult<PasskeyOrigin> origin = parse_passkey_origin(input);
        ASSERT_FALSE(origin);
        EXPECT_EQ(origin.error(), (PasskeyError{PasskeyErrorKind::InvalidChallenge, description}));
    }
}

TEST(PasskeyOrigin, ARelyingPartyIdIsTheHostOrAParentDomainByWholeLabels) {
    struct Case {
        const char* rp_id;
        const char* host;
        bool allowed;
    };
    // A match must fall on a dot: "ora.example" is a text suffix of "velmora.example" but cuts a
    // label. The single label "example" is refused as a parent, yet "localhost" passes because it
    // equals its host. An IP address has no parents, so "0.0.1" fails for 127.0.0.1.
    const Case cases[] = {
        {"velmora.example", "velmora.example", true},
        {"Velmora.Example", "velmora.example", true},
        {"velmora.example", "login.velmora.example", true},
        {"example", "velmora.example", false},
        {"ora.example", "velmora.example", false},
        {"login.velmora.example", "velmora.example", false},
        {"other.example", "velmora.example", false},
        {"", "velmora.example", false},
        {".velmora.example", "a.velmora.example", false},
        {"velmora.example", "", false},
        {"0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"localhost", "localhost", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rp_id_allowed(c.rp_id, c.host), c.allowed) << c.rp_id << " for " << c.host;
    }
}

}  // namespace
}  // namespace velmora::cp_client::passkey_origin_test
