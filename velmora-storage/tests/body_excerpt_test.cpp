/*
 * Checks that body_excerpt shortens a text to its first 200 characters, counted as UTF-8
 * characters, and puts a replacement character where a byte is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/storage/body_excerpt.hpp>

namespace velmora::storage::body_excerpt_test {
namespace {

TEST(BodyExcerpt, KeepsTheFirst200Characters) {
    const std::string long_text = std::string(200, 'a') + std::string(100, 'b');
    EXPECT_EQ(body_excerpt(long_text), std::string(200, 'a'));
    EXPECT_EQ(body_excerpt("errore breve"), "errore breve");
    EXPECT_EQ(body_excerpt(""), "");
}

TEST(BodyExcerpt, CountsCharactersNotBytes) {
    std::string accented;
    for (int i = 0; i < 250; ++i) accented += "è";  // two bytes each
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "è";
    EXPECT_EQ(body_excerpt(accented), expected);
    // The euro sign is character 200 but fills bytes 199 to 201, so a cut by bytes would split it.
    EXPECT_EQ(body_excerpt(std::string(199, 'x') + "\xe2\x82\xac" + "tail"),
              std::string(199, 'x') + "€");
}

TEST(BodyExcerpt, ReplacesInvalidBytes) {
    EXPECT_EQ(body_excerpt("ok\xff"), "ok\uFFFD");
}

}  // namespace
}  // namespace velmora::storage::body_excerpt_test
