#include <gtest/gtest.h>

#include <random>
#include <string>
#include <velmora/storage/object_key.hpp>

namespace velmora::storage::object_key_test {
namespace {

using namespace std::string_literals;

TEST(NormalizeObjectKeyTest, KeepsSegmentsAndDropsDotAndEmptyOnes) {
    const struct {
        std::string key;
        std::string normalized;
    } cases[] = {
        {"catalog", "catalog"},  {"disks/d1/obj/a", "disks/d1/obj/a"},
        {"a/./b", "a/b"},        {"./account", "account"},
        {"account/", "account"}, {"a//b", "a/b"},
        {"a\\b", "a/b"},         {"..a", "..a"},
        {"a..", "a.."},          {"...", "..."},
        {".x/y", ".x/y"},        {" a", " a"},
        {"a/ /b", "a/ /b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_object_key(c.key), c.normalized) << c.key;
    }
}

TEST(NormalizeObjectKeyTest, RefusesKeysThatCouldReachTheRootOrAbove) {
    const std::string refused[] = {
        "",         " ",         "\t\n",   "/",        " / ",
        "\u3000/x", ".",         "..",     "./.",      "./",
        "/./",      "a/..",      "a/../b", "a\\..\\b", "..\\x",
        "../x",     "x/../../y", "/abs",   "\\abs",    "\\\\server\\share",
        "C:x",      "a:b",       "C:\\x",  "a\0b"s,
        // blank or rooted only once the "." and empty segments are gone
        "./\r",    "./ ",       "./ /x",  ".//\t/x", "./\u3000\\y",
    };
    for (const std::string& key : refused) {
        EXPECT_EQ(normalize_object_key(key), std::nullopt) << quote_key(key);
    }
}

// Whatever the key, an accepted key's normal form is accepted and normalises to itself.
TEST(NormalizeObjectKeyTest, TheNormalFormIsAFixpoint) {
    constexpr std::string_view kAlphabet[] = {"a", "b", ".", "..", "/", "\\", " ", "\t", "\r",
                                              "\u3000", ":", "x."};
    std::mt19937 random(7);
    for (int round = 0; round < 20'000; ++round) {
        std::string key;
        const int pieces = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < pieces; ++i) key += kAlphabet[random() % std::size(kAlphabet)];
        const auto normalized = normalize_object_key(key);
        if (!normalized) continue;
        EXPECT_EQ(normalize_object_key(*normalized), normalized) << quote_key(key);
    }
}

TEST(QuoteKeyTest, EscapesQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string key;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"disks/d1", R"("disks/d1")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\..\b)", R"("a\\..\\b")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"a\0b"s, R"("a\0b")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"perché", R"("perché")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_key(c.key), c.quoted);
    }
}

}  // namespace
}  // namespace velmora::storage::object_key_test
