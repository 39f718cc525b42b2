/*
 * Checks that parse_decimal_count reads a text as a count only if all of it is a decimal number.
 */
#include <gtest/gtest.h>

#include <velmora/storage/decimal_count.hpp>

namespace velmora::storage::decimal_count_test {
namespace {

TEST(DecimalCount, ReadsWholeDecimalTextsOnly) {
    // The largest 64-bit value is read, and one more gives no value instead of wrapping round to
    // 0. A leading plus is accepted, but not alone.
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"12345", 12345},
        {"+7", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"12 ", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_count(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace velmora::storage::decimal_count_test
