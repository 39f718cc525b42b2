#include "lower_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::state::lower_case_test {
namespace {

struct Pair {
    std::string_view left;
    std::string_view right;
    bool equal;
};

TEST(LowerCaseTest, ComparesFullLowerCaseForms) {
    const Pair cases[] = {
        {"", "", true},
        {"Readme.TXT", "readme.txt", true},
        {"readme", "readme ", false},
        {"ÉTÉ", "été", true},          // two-byte Latin-1 capitals
        {"Ete", "été", false},         // accents are not case
        {"ΣΟΦΙΑ", "σοφια", true},      // Greek
        {"Σ", "ς", false},             // a lone capital sigma lower-cases to σ, not ς
        {"ДОМ", "дом", true},          // Cyrillic
        {"ǅ", "ǆ", true},              // title-case digraph
        {"\u212A", "k", true},         // Kelvin sign
        {"\u2126", "ω", true},         // Ohm sign
        {"\u1E9E", "ß", true},         // capital sharp s
        {"STRASSE", "straße", false},  // lower-casing, not case folding
        {"İ", "i\u0307", true},        // dotted capital I becomes two characters
        {"İ", "i", false},
        {"I", "ı", false},                   // dotless small i has no capital here
        {"\U00010400", "\U00010428", true},  // four-byte Deseret letters
        {"Ａ", "ａ", true},                  // full-width Latin
        {"Ⓐ", "ⓐ", true},                    // circled letters
        {"ǈ", "ǉ", true},
    };
    for (const Pair& pair : cases) {
        EXPECT_EQ(lower_case_equal(pair.left, pair.right), pair.equal)
            << pair.left << " / " << pair.right;
        EXPECT_EQ(lower_case_equal(pair.right, pair.left), pair.equal)
            << pair.right << " / " << pair.left;
    }
}

TEST(LowerCaseTest, InvalidBytesEqualOnlyThemselves) {
    EXPECT_TRUE(lower_case_equal("A\xff", "a\xff"));
    EXPECT_FALSE(lower_case_equal("\xff", "\xfe"));
    // A cut-short sequence is its bytes, not the character it would have started.
    EXPECT_FALSE(lower_case_equal("\xc3", "\xc3\x89"));
    // An overlong form of "A" is not "a".
    EXPECT_FALSE(lower_case_equal("\xc1\x81", "a"));
}

TEST(LowerCaseTest, AsciiSpellingsAreTheCharactersLoweringIntoTheCharacter) {
    using Spellings = std::vector<std::string>;
    const auto spellings = [](char ascii) {
        const auto found = ascii_spellings(ascii);
        return Spellings(found.begin(), found.end());
    };
    EXPECT_EQ(spellings('k'), (Spellings{"K", "k", "\u212A"}));
    EXPECT_EQ(spellings('K'), spellings('k'));
    EXPECT_EQ(spellings('i'), (Spellings{"I", "i"}));  // İ lowers to two characters
    EXPECT_EQ(spellings('_'), (Spellings{"_"}));
    for (int ascii = 0; ascii < 0x80; ++ascii) {
        const std::string text(1, static_cast<char>(ascii));
        for (const std::string& spelling : spellings(static_cast<char>(ascii))) {
            EXPECT_TRUE(lower_case_equal(spelling, text)) << spelling << " / " << text;
        }
    }
}

}  // namespace
}  // namespace velmora::state::lower_case_test
