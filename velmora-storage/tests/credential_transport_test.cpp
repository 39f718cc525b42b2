/*
 * Checks the rule that decides from a URL whether credentials may be sent to it: over https to a
 * named host, over plain http only to the loopback host.
 */
#include <gtest/gtest.h>

#include <velmora/storage/credential_transport.hpp>

namespace velmora::storage::credential_transport_test {
namespace {

TEST(MayCarryCredentials, HttpsAnywhereAndPlainHttpOnlyToThisComputer) {
    const struct {
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"https://dav.example.org/velmora/", true},
        {"HTTPS://S3.Example.COM", true},
        {"https://10.0.0.5:8443/dav", true},
        {"http://127.0.0.1:8080/dav/", true},
        {"http://127.45.6.7/", true},
        {"http://LOCALHOST:9000", true},
        {"http://[::1]:9000/", true},
        {"http://[0:0:0:0:0:0:0:1]/", true},
        {"http://dav.example.org/velmora/", false},
        {"http://10.0.0.5/dav", false},
        {"http://128.0.0.1/", false},
        {"http://[::2]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"http://0177.0.0.1/", false},
        {"http://127.1/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://evil.example#@127.0.0.1/", false},
        {"dav.example.org/velmora", false},
        {"127.0.0.1:8080/dav", false},
        {"ftp://127.0.0.1/", false},
        {"https:///dav", false},
        {"http://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_carry_credentials(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace velmora::storage::credential_transport_test
