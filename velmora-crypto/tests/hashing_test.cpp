#include <gtest/gtest.h>

#include <velmora/crypto/hashing.hpp>

#include "hex.hpp"

namespace velmora::crypto::hashing_test {
namespace {

using test_support::counting_key;
using test_support::text_bytes;
using test_support::to_hex;

// 100 KiB of i % 251: long enough to take the multi-chunk SIMD paths.
std::vector<std::uint8_t> long_input() {
    std::vector<std::uint8_t> bytes(102400);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}

// Expected digests were computed once with the reference b3sum tool.
TEST(Blake3Test, PlainModeMatchesReference) {
    EXPECT_EQ(to_hex(content_hash({})),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(to_hex(content_hash(text_bytes("abc"))),
              "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    EXPECT_EQ(to_hex(content_hash(long_input())),
              "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085");
}

TEST(Blake3Test, KeyedModeMatchesReference) {
    const SymKey key = counting_key();
    EXPECT_EQ(to_hex(keyed_hash(key, text_bytes("abc"))),
              "6da54495d8152f2bcba87bd7282df70901cdb66b4448ed5f4c7bd2852b8b5532");
    EXPECT_EQ(to_hex(keyed_hash(key, std::string_view("abc"))),
              "6da54495d8152f2bcba87bd7282df70901cdb66b4448ed5f4c7bd2852b8b5532");
    EXPECT_EQ(to_hex(keyed_hash(key, long_input())),
              "ab2ecf0478e816065ba6039d8ec583cbce8a2335efe903e2d7313c04ba5330d2");
}

TEST(Blake3Test, DeriveKeyModeMatchesReference) {
    std::array<std::uint8_t, 32> material{};
    for (std::size_t i = 0; i < material.size(); ++i) {
        material[i] = static_cast<std::uint8_t>(32 + i);
    }
    EXPECT_EQ(to_hex(derive_key("velmora recovery kek v1", material)),
              "6d97b279fe421bc264930e84d918b1f3c7658098f4fe8cc1dc8800c61a9502a9");
    EXPECT_EQ(to_hex(derive_key("velmora recovery kek v1", long_input())),
              "fd511efd67ebc1addd40bcd3f3ff30a95180dd53337ba834caf37a2a5feee941");
}

TEST(Blake3Test, ContentNonceIsTheDigestPrefix) {
    EXPECT_EQ(to_hex(content_nonce({})), "af1349b9f5f9a1a6a0404dea");
    EXPECT_EQ(to_hex(content_nonce(long_input())), "bc3e3d41a1146b069abffad3");
}

}  // namespace
}  // namespace velmora::crypto::hashing_test
