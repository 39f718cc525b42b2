/*
 * Checks byte_size_text at the edges of its units and on ties between two tenths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <velmora/commands/disks/byte_size_text.hpp>

namespace velmora::commands::byte_size_text_test {
namespace {

// The unit is settled before rounding: 1048575 bytes are below 1 MB, so they stay in KB and round
// up to 1024.0 instead of becoming 1.0 MB. TB is the last unit, so larger values just grow.
TEST(ByteSizeTextTest, TheUnitIsChosenFirstAndTheTenthRoundsHalfToEven) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0.0 B"},
        {512, "512.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25: the even tenth
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},  // 1.75: the even tenth
        {1331, "1.3 KB"},  // 1.2998: above the half
        {1126, "1.1 KB"},  // 1.0996: the nearest tenth
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {3ULL << 30, "3.0 GB"},
        {(1ULL << 40) - 1, "1024.0 GB"},
        {1ULL << 40, "1.0 TB"},
        {5ULL << 50, "5120.0 TB"},
        {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace velmora::commands::byte_size_text_test
