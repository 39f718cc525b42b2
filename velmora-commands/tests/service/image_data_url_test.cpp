/*
 * Checks the base64 encoder against known pairs, then the function that uses it to turn image
 * bytes into a data URL. The image type is read from the leading bytes alone, and bytes of an
 * unknown kind give no URL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <velmora/commands/service/base64.hpp>
#include <velmora/commands/service/image_data_url.hpp>

namespace velmora::commands::image_data_url_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The view carries its own length, so NUL bytes inside it are copied too.
Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(ImageDataUrlTest, Base64IsTheStandardPaddedOne) {
    // Lengths one to six go twice through the padding: one byte left over gives "==", two give
    // "=", three give none.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    // These 24 bits split into 62, 63, 62, 63, the two values where the standard alphabet has +
    // and / and the URL-safe one has - and _.
    EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(ImageDataUrlTest, AnImageIsKnownByItsFirstBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> url;
    };
    // Four bytes of RIFF, four of size, four of WEBP and one more make 13. The explicit length
    // keeps the NULs, and the copy one byte shorter shows that the bare 12-byte header is refused.
    const Bytes webp = bytes_of(std::string_view("RIFF\x10\0\0\0WEBPV", 13));
    const Bytes short_webp(webp.begin(), webp.end() - 1);
    const std::vector<Case> cases = {
        {"PNG", {0x89, 0x50, 0x4E, 0x47, 0x0D}, "data:image/png;base64,iVBORw0="},
        {"JPEG of three bytes", {0xFF, 0xD8, 0xFF}, "data:image/jpeg;base64,/9j/"},
        {"WebP", webp, "data:image/webp;base64," + base64_encode(webp)},
        {"a 12-byte WebP header", short_webp, std::nullopt},
        {"PNG cut short", {0x89, 0x50, 0x4E}, std::nullopt},
        {"GIF", bytes_of("GIF89a"), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(image_data_url(c.bytes), c.url) << c.name;
}

}  // namespace
}  // namespace velmora::commands::image_data_url_test
