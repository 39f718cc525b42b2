#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>

#include "hex.hpp"

namespace velmora::crypto::committed_aead_test {
namespace {

using test_support::array_from_hex;
using test_support::counting_key;
using test_support::from_hex;
using test_support::text_bytes;
using test_support::to_hex;

struct GcmSivVector {
    const char* key;
    const char* nonce;
    const char* associated_data;
    const char* plaintext;
    const char* ciphertext_and_tag;
};

// AEAD_AES_256_GCM_SIV vectors of RFC 8452, appendix C.2.
constexpr GcmSivVector kRfc8452Vectors[] = {
    {"0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000",
     "", "", "07f5f4169bbf55a8400cd47ea6fd400f"},
    {"0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000",
     "", "0100000000000000", "c2ef328e5c71c83b843122130f7364b761e0b97427e3df28"},
    {"0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000",
     "01", "0200000000000000", "1de22967237a813291213f267e3b452f02d01ae33e4ec854"},
    {"0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000",
     "010000000000000000000000000000000200", "0300000000000000000000000000000004000000",
     "43dd0163cdb48f9fe3212bf61b201976067f342bb879ad976d8242acc188ab59cabfe307"},
    {"e66021d5eb8e4f4066d4adb9c33560e4f46e44bb3da0015c94f7088736864200", "e0eaf5284d884a0e77d31646",
     "", "", "169fbb2fbf389a995f6390af22228a62"},
    {"bae8e37fc83441b16034566b7a806c46bb91c3c5aedb64a6c590bc84d1a5e269", "e4b47801afc0577e34699b9e",
     "4fbdc66f14", "671fdd", "0eaccb93da9bb81333aee0c785b240d319719d"},
    {"9745b3d1ae06556fb6aa7890bebc18fe6b3db4da3d57aa94842b9803a96e07fb", "6de71860f762ebfbd08284e4",
     "f37de21c7ff901cfe8a69615a93fdf7a98cad481796245709f", "21702de0de18baa9c9596291b08466",
     "793576dfa5c0f88729a7ed3c2f1bffb3080d28f6ebb5d3648ce97bd5ba67fd"},
};

// Short and unique, as test names are made from it.
void PrintTo(const GcmSivVector& vector, std::ostream* out) {
    *out << "key" << std::string_view(vector.key).substr(0, 8) << "_ad"
         << std::strlen(vector.associated_data) / 2 << "_pt" << std::strlen(vector.plaintext) / 2;
}

class Rfc8452Test : public ::testing::TestWithParam<GcmSivVector> {};

TEST_P(Rfc8452Test, SealsAndOpensTheVector) {
    const GcmSivVector& vector = GetParam();
    const auto key = array_from_hex<32>(vector.key);
    const auto nonce = array_from_hex<12>(vector.nonce);
    const auto associated_data = from_hex(vector.associated_data);
    const auto plaintext = from_hex(vector.plaintext);

    const SealedBlob blob = aead_seal_committed(key, nonce, associated_data, plaintext);
    EXPECT_EQ(to_hex(blob.ciphertext), vector.ciphertext_and_tag);
    EXPECT_EQ(blob.nonce, nonce);
    EXPECT_EQ(blob.commitment, keyed_hash(key, nonce));
    EXPECT_EQ(blob.alg, SealAlg::Aes256GcmSivCommitted);

    const auto opened = aead_open_committed(key, blob, associated_data);
    ASSERT_TRUE(opened.has_value()) << error_text(opened.error());
    EXPECT_EQ(*opened, plaintext);
    const auto opened_unzeroed = aead_open_committed_into(ByteBuffer(), key, nonce, blob.commitment,
                                                          blob.ciphertext, associated_data);
    ASSERT_TRUE(opened_unzeroed.has_value()) << error_text(opened_unzeroed.error());
    EXPECT_TRUE(std::ranges::equal(*opened_unzeroed, plaintext));
}

INSTANTIATE_TEST_SUITE_P(AppendixC2, Rfc8452Test, ::testing::ValuesIn(kRfc8452Vectors));

class CommittedAeadTest : public ::testing::Test {
  protected:
    const SymKey key_ = counting_key();
    const Nonce nonce_ = content_nonce(text_bytes("a record of some length"));
    const std::vector<std::uint8_t> associated_data_ = from_hex("aabbcc");
    const std::vector<std::uint8_t> plaintext_ = from_hex("00112233445566778899aabbccddeeff0102");
    const SealedBlob blob_ = aead_seal_committed(key_, nonce_, associated_data_, plaintext_);

    // The error of opening the blob, which opening it into a ByteBuffer gives too.
    std::optional<CryptoError> open_error(const SealedBlob& blob, ByteView associated_data) const {
        const auto opened = aead_open_committed(key_, blob, associated_data);
        const auto opened_unzeroed = aead_open_committed_into(
            ByteBuffer(), key_, blob.nonce, blob.commitment, blob.ciphertext, associated_data);
        EXPECT_EQ(opened_unzeroed.has_value(), opened.has_value());
        if (opened && opened_unzeroed) {
            EXPECT_TRUE(std::ranges::equal(*opened_unzeroed, *opened));
        } else if (!opened && !opened_unzeroed) {
            EXPECT_EQ(opened_unzeroed.error(), opened.error());
        }
        const auto opened_into = aead_open_committed_into(
            used_buffer(), key_, blob.nonce, blob.commitment, blob.ciphertext, associated_data);
        EXPECT_EQ(opened_into.has_value(), opened.has_value());
        if (opened && opened_into) {
            EXPECT_TRUE(std::ranges::equal(*opened_into, *opened));
        }
        return opened ? std::nullopt : std::optional(opened.error());
    }

    // A buffer let go of by an earlier holder: longer than the plaintext, and not empty.
    static ByteBuffer used_buffer() { return ByteBuffer(64, 0x5a); }
};

TEST_F(CommittedAeadTest, OpensIntoTheMemoryOfTheBufferGiven) {
    ByteBuffer output = used_buffer();
    output.reserve(4096);
    const std::uint8_t* memory = output.data();
    const auto opened = aead_open_committed_into(std::move(output), key_, nonce_, blob_.commitment,
                                                 blob_.ciphertext, associated_data_);
    ASSERT_TRUE(opened.has_value()) << error_text(opened.error());
    EXPECT_EQ(opened->data(), memory);
    EXPECT_TRUE(std::ranges::equal(*opened, plaintext_));
}

TEST_F(CommittedAeadTest, EqualInputsSealToIdenticalBlobs) {
    EXPECT_EQ(aead_seal_committed(key_, nonce_, associated_data_, plaintext_), blob_);
}

TEST_F(CommittedAeadTest, WrongKeyFailsTheCommitmentBeforeTheCipher) {
    SymKey other_key = key_;
    other_key[0] ^= 1;
    const auto opened = aead_open_committed(other_key, blob_, associated_data_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), CryptoError::CommitmentMismatch);

    // With a damaged tag the cipher alone would say AeadAuth: the commitment is checked first.
    SealedBlob damaged = blob_;
    damaged.ciphertext.back() ^= 1;
    const auto opened_damaged = aead_open_committed(other_key, damaged, associated_data_);
    ASSERT_FALSE(opened_damaged.has_value());
    EXPECT_EQ(opened_damaged.error(), CryptoError::CommitmentMismatch);
}

TEST_F(CommittedAeadTest, AlteredCommitmentIsRefused) {
    SealedBlob altered = blob_;
    altered.commitment[31] ^= 0x80;
    EXPECT_EQ(open_error(altered, associated_data_), CryptoError::CommitmentMismatch);
}

TEST_F(CommittedAeadTest, WrongAssociatedDataFailsAuthentication) {
    EXPECT_EQ(open_error(blob_, from_hex("aabbcd")), CryptoError::AeadAuth);
    EXPECT_EQ(open_error(blob_, {}), CryptoError::AeadAuth);
}

TEST_F(CommittedAeadTest, EveryFlippedCiphertextByteFailsAuthentication) {
    for (std::size_t i = 0; i < blob_.ciphertext.size(); ++i) {
        SealedBlob damaged = blob_;
        damaged.ciphertext[i] ^= 0x01;
        EXPECT_EQ(open_error(damaged, associated_data_), CryptoError::AeadAuth) << "byte " << i;
    }
}

TEST_F(CommittedAeadTest, CiphertextShorterThanTheTagFailsAuthentication) {
    for (const std::size_t size : {0u, 1u, 15u}) {
        SealedBlob truncated = blob_;
        truncated.ciphertext.resize(size);
        EXPECT_EQ(open_error(truncated, associated_data_), CryptoError::AeadAuth) << size;
    }
}

TEST_F(CommittedAeadTest, SealsAWholeChunk) {
    std::vector<std::uint8_t> chunk(4u << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<std::uint8_t>(i * 7);
    }
    const SealedBlob blob = aead_seal_committed(key_, content_nonce(chunk), {}, chunk);
    ASSERT_EQ(blob.ciphertext.size(), chunk.size() + kAeadTagSize);
    const auto opened = aead_open_committed(key_, blob, {});
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(*opened == chunk);
    EXPECT_EQ(open_error(blob, {}), std::nullopt);
}

}  // namespace
}  // namespace velmora::crypto::committed_aead_test
