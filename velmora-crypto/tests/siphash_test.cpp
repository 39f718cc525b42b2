#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <velmora/crypto/siphash.hpp>

namespace velmora::crypto::siphash_test {
namespace {

constexpr SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::vector<std::uint8_t> counting_bytes(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// The published SipHash-2-4 vectors (key 00..0f, message 00..len-1) check the rounds and the
// length byte; SipHash-1-3 is the same code with other round counts.
TEST(SipHash, MatchesPublishedTwoFourVectors) {
    EXPECT_EQ(siphash(2, 4, kReferenceKey, counting_bytes(0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash(2, 4, kReferenceKey, counting_bytes(8)), 0x93f5f5799a932462ULL);
    EXPECT_EQ(siphash(2, 4, kReferenceKey, counting_bytes(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, OneThreeMatchesItsReferenceAndDependsOnKey) {
    EXPECT_EQ(siphash13(kReferenceKey, counting_bytes(0)), 0xabac0158050fc4dcULL);
    const auto bytes = counting_bytes(15);
    EXPECT_NE(siphash13(kReferenceKey, bytes), siphash(2, 4, kReferenceKey, bytes));
    EXPECT_NE(siphash13(kReferenceKey, bytes), siphash13(SipKey{1, 2}, bytes));
}

}  // namespace
}  // namespace velmora::crypto::siphash_test
