#include <gtest/gtest.h>

#include <velmora/crypto/keypair.hpp>

#include "hex.hpp"
#include "x25519.hpp"

namespace velmora::crypto::keypair_test {
namespace {

using test_support::counting_key;
using test_support::to_hex;

TEST(KeyPairTest, PublicKeyBelongsToTheFreshSecret) {
    const KeyPair first = generate_keypair();
    const KeyPair second = generate_keypair();
    EXPECT_EQ(first.public_key, x25519_public_key(first.secret.view()));
    EXPECT_NE(first.public_key, second.public_key);
}

// From the reference b3sum tool: keyed BLAKE3 of "velmora-identity-v1".
TEST(KeyPairTest, IdentityKeyMatchesReference) {
    EXPECT_EQ(to_hex(derive_identity_key(counting_key())),
              "97cc1d28de23b0f99b3e5ed5f2ffe9c5d6f3b137b54d4059b897f48056153c00");
}

}  // namespace
}  // namespace velmora::crypto::keypair_test
