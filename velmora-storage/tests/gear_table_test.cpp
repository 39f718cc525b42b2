/*
 * Recomputes all 256 entries of both gear tables from their MD5 rule, then checks a few against
 * literal values that do not depend on the hash library.
 */
#include "gear_table.hpp"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace velmora::storage::gear_table_test {
namespace {

// First 8 bytes, big-endian, of MD5 over 64 bytes that all equal `value`.
std::uint64_t gear_rule(std::uint8_t value) {
    // Libgcrypt wants its version check before other calls; the static makes it run once.
    static const bool initialised = gcry_check_version(nullptr) != nullptr;
    EXPECT_TRUE(initialised);
    std::array<std::uint8_t, 64> input;
    input.fill(value);
    std::array<std::uint8_t, 16> digest{};
    gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), input.data(), input.size());
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        word = (word << 8) | digest[i];
    }
    return word;
}

TEST(GearTable, EveryEntryFollowsItsRule) {
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint64_t expected = gear_rule(static_cast<std::uint8_t>(i));
        EXPECT_EQ(kGear[i], expected) << "entry " << i;
        // The shift drops the top bit: entry 255, 0xaabd2b2a451504e1, becomes 0x557a56548a2a09c2.
        EXPECT_EQ(kGearLs[i], expected << 1) << "entry " << i;
    }
}

TEST(GearTable, MatchesThePublishedSpotChecks) {
    EXPECT_EQ(kGear[0], 0x3b5d3c7d207e37dcULL);
    EXPECT_EQ(kGear[1], 0x784d68ba91123086ULL);
    EXPECT_EQ(kGear[255], 0xaabd2b2a451504e1ULL);
    EXPECT_EQ(kGearLs[0], 0x76ba78fa40fc6fb8ULL);
}

}  // namespace
}  // namespace velmora::storage::gear_table_test
