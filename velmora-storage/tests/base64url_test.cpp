#include "base64url.hpp"

#include <gtest/gtest.h>

namespace velmora::storage::base64url_test {
namespace {

std::string encoded(std::string_view text) {
    return base64url({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Base64UrlTest, Rfc4648VectorsWithoutPadding) {
    const struct {
        std::string_view plain;
        std::string_view encoded;
    } cases[] = {{"", ""},           {"f", "Zg"},          {"fo", "Zm8"},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(encoded(c.plain), c.encoded) << c.plain;
}

TEST(Base64UrlTest, UsesTheUrlSafeAlphabet) {
    const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64url(bytes), "-_-_");
}

}  // namespace
}  // namespace velmora::storage::base64url_test
