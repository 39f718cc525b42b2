#include <gtest/gtest.h>

#include <string_view>
#include <velmora/crypto/message_digests.hpp>

#include "hex.hpp"

namespace velmora::crypto::message_digests_test {
namespace {

using test_support::to_hex;

ByteView text(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// FIPS 180-2, RFC 4231 test case 2 and RFC 1321.
TEST(MessageDigests, KnownAnswers) {
    EXPECT_EQ(to_hex(sha256(text("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(hmac_sha256(text("Jefe"), text("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(to_hex(md5(text("abc"))), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace velmora::crypto::message_digests_test
