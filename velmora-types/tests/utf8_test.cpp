#include "utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::utf8_test {
namespace {

std::optional<EncodingError> fault_in(const std::string& text) {
    const auto result =
        check_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

TEST(Utf8, AcceptsWellFormedText) {
    const std::string texts[] = {
        "",
        "plain ascii",
        "caff\xC3\xA8",                  // two-byte sequence
        "\xE2\x82\xAC 10",               // three bytes, U+20AC
        "\xED\x9F\xBF",                  // U+D7FF, just below the surrogates
        "\xEE\x80\x80",                  // U+E000, just above them
        "\xF0\x9F\x98\x80",              // four bytes, U+1F600
        "\xF4\x8F\xBF\xBF",              // U+10FFFF, the last code point
        std::string("nul\0inside", 10),  // U+0000 is valid UTF-8
    };
    for (const auto& text : texts) {
        EXPECT_EQ(fault_in(text), std::nullopt) << text;
    }
}

TEST(Utf8, NamesTheFirstFaultySequence) {
    struct Case {
        std::string text;
        EncodingError expected;
    };
    const Case cases[] = {
        // A byte that cannot open a sequence.
        {"\x80", EncodingError::invalid_utf8(0, 1)},
        {"ab\xBF", EncodingError::invalid_utf8(2, 1)},
        {"\xC0\x80", EncodingError::invalid_utf8(0, 1)},  // overlong lead
        {"\xC1\xBF", EncodingError::invalid_utf8(0, 1)},
        {"\xF5\x80\x80\x80", EncodingError::invalid_utf8(0, 1)},
        {"\xFF", EncodingError::invalid_utf8(0, 1)},
        // A second byte outside the lead's range.
        {"\xC3\x28", EncodingError::invalid_utf8(0, 1)},
        {"\xE0\x80\x80", EncodingError::invalid_utf8(0, 1)},      // overlong three-byte form
        {"\xED\xA0\x80", EncodingError::invalid_utf8(0, 1)},      // surrogate U+D800
        {"\xF0\x80\x80\x80", EncodingError::invalid_utf8(0, 1)},  // overlong four-byte form
        {"\xF4\x90\x80\x80", EncodingError::invalid_utf8(0, 1)},  // past U+10FFFF
        {"\xE0\x80", EncodingError::invalid_utf8(0, 1)},  // bad second byte wins over the end
        // A later continuation byte missing.
        {"\xE2\x82\x28", EncodingError::invalid_utf8(0, 2)},
        {"\xF0\x9F\x28\x80", EncodingError::invalid_utf8(0, 2)},
        {"\xF0\x9F\x98\x28", EncodingError::invalid_utf8(0, 3)},
        {"ab\xF0\x9F\x98\x28", EncodingError::invalid_utf8(2, 3)},
        {"\xE2\x82\xAC\xFF", EncodingError::invalid_utf8(3, 1)},
        // The text ends inside a sequence valid so far.
        {"\xC3", EncodingError::incomplete_utf8(0)},
        {"\xE0", EncodingError::incomplete_utf8(0)},
        {"ab\xE2\x82", EncodingError::incomplete_utf8(2)},
        {"\xF0\x9F\x98", EncodingError::incomplete_utf8(0)},
        {"\xE2\x82\xAC\xF4\x8F", EncodingError::incomplete_utf8(3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_in(c.text), c.expected) << c.expected.message();
    }
}

}  // namespace
}  // namespace velmora::utf8_test
