#include <gtest/gtest.h>

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/key_wrap.hpp>
#include <velmora/crypto/labels.hpp>

#include "hex.hpp"

namespace velmora::crypto::key_wrap_test {
namespace {

using test_support::array_from_hex;
using test_support::counting_key;
using test_support::text_bytes;

class KeyWrapTest : public ::testing::Test {
  protected:
    const SymKey password_key_ = counting_key();
    // keyed BLAKE3 of "velmora-userkey-wrap-v1" under password_key_, from the reference tool.
    const SymKey user_key_wrap_key_ =
        array_from_hex<32>("60d3c71bd99d003b3062c5c681b366197c70fe29d0af954e467be7711d65de04");
    const SymKey user_key_ = [] {
        SymKey key;
        key.fill(0x42);
        return key;
    }();

    static bool holds(const LockedKey& key, const SymKey& expected) {
        return std::equal(expected.begin(), expected.end(), key.view().begin());
    }
};

TEST_F(KeyWrapTest, UserKeyIsSealedUnderTheLabelledWrapKey) {
    const SealedBlob blob = wrap_user_key(password_key_, user_key_);
    const auto opened =
        aead_open_committed(user_key_wrap_key_, blob, text_bytes("velmora-wrap-v1"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), user_key_.begin(), user_key_.end()));
}

TEST_F(KeyWrapTest, SecretIsSealedUnderTheKeyItself) {
    const SealedBlob blob = wrap_secret(password_key_, user_key_);
    const auto opened = aead_open_committed(password_key_, blob, text_bytes("velmora-wrap-v1"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), user_key_.begin(), user_key_.end()));
}

TEST_F(KeyWrapTest, WrappingTwiceGivesDifferentBlobsThatBothUnwrap) {
    const SealedBlob first = wrap_user_key(password_key_, user_key_);
    const SealedBlob second = wrap_user_key(password_key_, user_key_);
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.ciphertext, second.ciphertext);
    for (const SealedBlob* blob : {&first, &second}) {
        const auto unwrapped = unwrap_user_key(password_key_, *blob);
        ASSERT_TRUE(unwrapped.has_value());
        EXPECT_TRUE(holds(*unwrapped, user_key_));
    }

    const SealedBlob secret_first = wrap_secret(password_key_, user_key_);
    const SealedBlob secret_second = wrap_secret(password_key_, user_key_);
    EXPECT_NE(secret_first, secret_second);
    for (const SealedBlob* blob : {&secret_first, &secret_second}) {
        const auto unwrapped = unwrap_secret(password_key_, *blob);
        ASSERT_TRUE(unwrapped.has_value());
        EXPECT_TRUE(holds(*unwrapped, user_key_));
    }
}

TEST_F(KeyWrapTest, OpeningErrorsArePassedOn) {
    SymKey wrong_password_key = password_key_;
    wrong_password_key[5] ^= 1;
    const SealedBlob blob = wrap_user_key(password_key_, user_key_);
    const auto wrong_key = unwrap_user_key(wrong_password_key, blob);
    ASSERT_FALSE(wrong_key.has_value());
    EXPECT_EQ(wrong_key.error(), CryptoError::CommitmentMismatch);

    SealedBlob damaged = blob;
    damaged.ciphertext[3] ^= 1;
    const auto damaged_result = unwrap_user_key(password_key_, damaged);
    ASSERT_FALSE(damaged_result.has_value());
    EXPECT_EQ(damaged_result.error(), CryptoError::AeadAuth);

    // A user-key wrap is not a plain secret wrap under the same key.
    const auto as_secret = unwrap_secret(password_key_, blob);
    ASSERT_FALSE(as_secret.has_value());
    EXPECT_EQ(as_secret.error(), CryptoError::CommitmentMismatch);
}

TEST_F(KeyWrapTest, PlaintextOtherThanThirtyTwoBytesIsBadLength) {
    const ByteView ad = labels::label_bytes(labels::kWrapAd);
    for (const std::size_t size : {0u, 31u, 33u}) {
        const std::vector<std::uint8_t> plaintext(size, 0x42);
        const SealedBlob under_key = aead_seal_committed(password_key_, Nonce{}, ad, plaintext);
        const auto secret = unwrap_secret(password_key_, under_key);
        ASSERT_FALSE(secret.has_value()) << size;
        EXPECT_EQ(secret.error(), CryptoError::BadLength) << size;

        const SealedBlob under_wrap_key =
            aead_seal_committed(user_key_wrap_key_, Nonce{}, ad, plaintext);
        const auto user_key = unwrap_user_key(password_key_, under_wrap_key);
        ASSERT_FALSE(user_key.has_value()) << size;
        EXPECT_EQ(user_key.error(), CryptoError::BadLength) << size;
    }
}

}  // namespace
}  // namespace velmora::crypto::key_wrap_test
