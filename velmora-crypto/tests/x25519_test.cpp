#include "x25519.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace velmora::crypto::x25519_test {
namespace {

using test_support::array_from_hex;
using test_support::to_hex;

// RFC 7748, section 6.1: Alice's and Bob's public keys from their secrets. Neither secret
// is clamped as given, so the vectors also check the clamping.
TEST(X25519Test, PublicKeysOfRfc7748) {
    EXPECT_EQ(to_hex(x25519_public_key(array_from_hex<32>(
                  "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(x25519_public_key(array_from_hex<32>(
                  "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"))),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

}  // namespace
}  // namespace velmora::crypto::x25519_test
