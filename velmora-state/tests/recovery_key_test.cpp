/*
 * Checks that a key written as eight dashed groups of eight hexadecimal digits reads back to the
 * same bytes, and that formatting leaves no digits behind in freed memory. A sample key is
 * formatted, its text is laid out anew by small helpers, and the parser must still find the key.
 * The parser goes by the hexadecimal digits alone, and there must be exactly 64 of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <velmora/cp-client/testing/freed_memory_probe.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/state/recovery_key.hpp>

namespace velmora::state::recovery_key_test {
namespace {

// Byte i is i * 9 cut to eight bits: 0, 9, 18 and 27 print as 0009121b, and byte 29 wraps from 261
// to 5. No two bytes are equal, so bytes in the wrong order would show.
crypto::SymKey counting_key() {
    crypto::SymKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9);
    return key;
}

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return text;
}

std::string without_dashes(std::string text) {
    std::erase(text, '-');
    return text;
}

TEST(RecoveryKey, FormatsEightGroupsOfEightDigits) {
    EXPECT_EQ(format_recovery_key(crypto::SymKey{}),
              "00000000-00000000-00000000-00000000-00000000-00000000-00000000-00000000");
    const std::string text = format_recovery_key(counting_key());
    EXPECT_EQ(text.size(), kRecoveryKeyTextSize);
    EXPECT_TRUE(text.starts_with("0009121b-242d363f-48")) << text;
}

TEST(RecoveryKey, FormattingLeavesNoCopyOfTheDigitsInFreedMemory) {
    using cp_client::testing::FreedMemoryProbe;
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    const std::string digits = without_dashes(format_recovery_key(counting_key()));
    const FreedMemoryProbe probe({digits});
    std::string text = format_recovery_key(counting_key());
    EXPECT_EQ(text.size(), kRecoveryKeyTextSize);
    // The returned text holds the digits as well. It is wiped before shrink_to_fit can free its
    // block, so that whatever the probe finds was left by the formatting.
    crypto::wipe_copy(text);
    text.shrink_to_fit();
    EXPECT_EQ(probe.blocks_found(), 0U);
}

TEST(RecoveryKey, ParsesTheDigitsWhateverTheLayout) {
    const std::string text = format_recovery_key(counting_key());
    const std::string digits = without_dashes(text);
    std::string blanks_and_breaks;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        blanks_and_breaks += digits[i];
        // A blank and a tab follow the 16th digit, a line break the 32nd, and so on in turn.
        if (i % 16 == 15) blanks_and_breaks += i % 32 == 31 ? "\r\n" : " \t";
    }
    struct Case {
        std::string name;
        std::string text;
        bool parses;
    };
    // Hexadecimal letters count even inside words: the "e" of "key: " makes 65 digits, and the
    // text is refused rather than read as a shifted key.
    const std::vector<Case> cases = {
        {"as formatted", text, true},
        {"upper case", upper(text), true},
        {"no dashes", digits, true},
        {"blanks and line breaks", blanks_and_breaks, true},
        {"62 digits", digits.substr(2), false},
        {"66 digits", digits + "ab", false},
        {"hexadecimal letters in words", "key: " + digits, false},
        {"other letters", "chiave: " + text, false},  // its "c", "a" and "e" count
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_recovery_key(c.text);
        ASSERT_EQ(parsed.has_value(), c.parses) << c.name;
        if (parsed) {
            EXPECT_TRUE(std::ranges::equal(parsed->view(), counting_key())) << c.name;
        }
    }
    EXPECT_TRUE(parse_recovery_key("xyz " + text + " ok!"));  // no hexadecimal letter added
}

}  // namespace
}  // namespace velmora::state::recovery_key_test
