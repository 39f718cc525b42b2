#include <gtest/gtest.h>

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/identity_record.hpp>
#include <velmora/crypto/keypair.hpp>
#include <velmora/crypto/labels.hpp>

#include "hex.hpp"

namespace velmora::crypto::identity_record_test {
namespace {

using test_support::counting_key;
using test_support::to_hex;

class IdentityRecordTest : public ::testing::Test {
  protected:
    const SymKey user_key_ = counting_key();
    const KeyPair pair_ = generate_keypair();
    const IdentityRecord record_ = seal_identity();
    const std::vector<std::uint8_t> encoded_ = encode_identity_blob(record_);

    // Sealed as the sign-in seals a new identity.
    IdentityRecord seal_identity() const {
        const SymKey identity_key = derive_identity_key(user_key_);
        const ByteView secret = pair_.secret.view();
        return {.sealing_public = pair_.public_key,
                .sealing_secret =
                    aead_seal_committed(identity_key, content_nonce(secret),
                                        labels::label_bytes(labels::kIdentityAd), secret)};
    }
};

TEST_F(IdentityRecordTest, IsThePublicValueThenTheSealedSecret) {
    ASSERT_EQ(encoded_.size(), 32u + 56u + 48u);
    EXPECT_EQ(to_hex(ByteView(encoded_).first(32)), to_hex(pair_.public_key));
    EXPECT_EQ(to_hex(ByteView(encoded_).subspan(32)),
              to_hex(serialize_sealed_blob(record_.sealing_secret)));
}

TEST_F(IdentityRecordTest, DecodesBackAndItsSecretOpens) {
    const auto visited = visit_identity_record(encoded_);
    ASSERT_TRUE(visited.has_value());
    EXPECT_EQ(*visited, record_);

    const auto secret = aead_open_committed(derive_identity_key(user_key_), visited->sealing_secret,
                                            labels::label_bytes(labels::kIdentityAd));
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(to_hex(*secret), to_hex(pair_.secret.view()));
}

TEST_F(IdentityRecordTest, CutShortRecordIsRefused) {
    const struct {
        std::size_t kept;
        EncodingError error;
    } cases[] = {
        {0, EncodingError::unexpected_end()},   {31, EncodingError::unexpected_end()},
        {32, EncodingError::unexpected_end()},  {87, EncodingError::unexpected_end()},
        {88, EncodingError::length_past_end()}, {135, EncodingError::length_past_end()},
    };
    for (const auto& [kept, error] : cases) {
        const auto visited = visit_identity_record(ByteView(encoded_).first(kept));
        ASSERT_FALSE(visited.has_value()) << kept;
        EXPECT_EQ(visited.error(), error) << kept;
    }
}

}  // namespace
}  // namespace velmora::crypto::identity_record_test
