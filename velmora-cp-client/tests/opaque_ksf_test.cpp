// The Argon2id stretch against libsodium's own Argon2id with the same parameters.

#include <gtest/gtest.h>
#include <sodium.h>

#include <velmora/cp-client/opaque_ksf.hpp>

#include "test_vectors.hpp"

namespace velmora::cp_client::opaque_ksf_test {
namespace {

TEST(OpaqueKsf, Argon2idEqualsLibsodiumsWithTheSameParameters) {
    // `sodium_init` returns 1 when the library is already initialised, so only a negative value is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0x5a}}) {
        std::array<std::uint8_t, kStretchBytes> input;
        input.fill(fill);
        // Breaks the uniform fill, so bytes read in the wrong order would change the result.
        input[7] = 0x13;
        const auto ours = argon2id_ksf(input);
        ASSERT_TRUE(ours);
        std::array<std::uint8_t, kStretchBytes> theirs{};
        const std::array<std::uint8_t, crypto_pwhash_SALTBYTES> salt{};
        // The equality ties `argon2id_ksf` to these parameters: two passes, an all-zero salt and
        // 19456 KiB. libsodium takes the memory in bytes, hence 19456 * 1024 = 19922944.
        ASSERT_EQ(
            crypto_pwhash(theirs.data(), theirs.size(), reinterpret_cast<const char*>(input.data()),
                          input.size(), salt.data(), 2, std::size_t{19456} * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours->data())) << int{fill};
    }
}

}  // namespace
}  // namespace velmora::cp_client::opaque_ksf_test
