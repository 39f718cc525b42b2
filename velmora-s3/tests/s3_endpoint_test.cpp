#include "s3_endpoint.hpp"

#include <gtest/gtest.h>

namespace velmora::s3::s3_endpoint_test {
namespace {

TEST(ParseS3EndpointTest, GivesTheOriginAndTheHostThatIsSigned) {
    const struct {
        std::string_view endpoint;
        S3Endpoint parsed;
    } cases[] = {
        {"http://127.0.0.1:9000", {"http://127.0.0.1:9000", "127.0.0.1:9000", ""}},
        {"https://S3.Example.COM/", {"https://s3.example.com", "s3.example.com", ""}},
        {"s3.example.com", {"https://s3.example.com", "s3.example.com", ""}},
        {"HTTPS://s3.example.com:443", {"https://s3.example.com", "s3.example.com", ""}},
        {"http://s3.example.com:80//", {"http://s3.example.com", "s3.example.com", ""}},
        {"https://s3.example.com:", {"https://s3.example.com", "s3.example.com", ""}},
        {"https://s3.example.com:0444", {"https://s3.example.com:444", "s3.example.com:444", ""}},
        {"http://[::1]:9000", {"http://[::1]:9000", "[::1]:9000", ""}},
        {"https://gw.example.com/s3/città/",
         {"https://gw.example.com", "gw.example.com", "/s3/citt%C3%A0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_s3_endpoint(c.endpoint), c.parsed) << c.endpoint;
    }
}

TEST(ParseS3EndpointTest, RefusesAddressesThatCouldChangeTheRequest) {
    for (const std::string_view endpoint :
         {"", "https://", "ftp://s3.example.com", "https://user:secret@s3.example.com",
          "https://s3.example.com?x=1", "https://s3.example.com#f", "https://s3.example.com:99999",
          "https://s3.example.com:80x", "https://s3 example.com",
          "https://s3.example.com\r\nX-Injected: 1", "https://[::1", "https://\\evil"}) {
        const storage::Result<S3Endpoint> parsed = parse_s3_endpoint(endpoint);
        ASSERT_FALSE(parsed) << endpoint;
        EXPECT_TRUE(parsed.error().message().starts_with("backend: endpoint S3 non valido: "));
        EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmora::s3::s3_endpoint_test
