/*
 * Checks the record that describes one sealed chunk: how make_chunk_ref fills it from a
 * SealedChunk, how its key is masked under the user key, and how it is laid out in bytes. The
 * fixture seals one plaintext, and the tests build a ChunkRef from it with masking on or off.
 * chunk_ref_key then has to give back the key that opens the chunk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::storage::chunk_ref_test {
namespace {

// Reads four bytes as a little-endian number, starting from the highest: 10 27 00 00 builds up
// 0x2710, which is 10,000.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

class ChunkRefTest : public ::testing::Test {
  protected:
    ChunkRefTest() {
        // Member initializers run before this body, so plaintext_ already holds its 10,000 bytes
        // when it is sealed.
        user_key_.fill(0x42);
        sealed_ = seal_chunk(user_key_, plaintext_);
    }

    std::expected<std::vector<std::uint8_t>, StorageError> open_with(
        const crypto::SymKey& key) const {
        return open_chunk(key, sealed_.ciphertext, sealed_.commitment, sealed_.nonce);
    }

    crypto::SymKey user_key_{};
    std::vector<std::uint8_t> plaintext_ = std::vector<std::uint8_t>(10'000, 'v');
    SealedChunk sealed_;
};

TEST_F(ChunkRefTest, DescribesTheSealedPiece) {
    const ChunkRef ref = make_chunk_ref(plaintext_.size(), sealed_, user_key_, false);
    EXPECT_EQ(ref.id, sealed_.id);
    EXPECT_EQ(ref.key, sealed_.key);
    EXPECT_EQ(ref.nonce, sealed_.nonce);
    EXPECT_EQ(ref.commitment, sealed_.commitment);
    EXPECT_EQ(ref.plain_len, plaintext_.size());
    EXPECT_EQ(ref.ct_len, sealed_.ciphertext.size());
    EXPECT_EQ(chunk_ref_key(ref, user_key_, false), sealed_.key);
}

TEST_F(ChunkRefTest, AMaskedKeyOpensOnlyAfterUnmasking) {
    const ChunkRef ref = make_chunk_ref(plaintext_.size(), sealed_, user_key_, true);
    EXPECT_NE(ref.key, sealed_.key);
    // The masked key fails at the commitment check, before any question of whether the ciphertext
    // authenticates.
    EXPECT_EQ(open_with(ref.key).error(),
              StorageError::from_crypto(crypto::CryptoError::CommitmentMismatch));

    const crypto::SymKey unmasked = chunk_ref_key(ref, user_key_, true);
    EXPECT_EQ(open_with(unmasked), plaintext_);

    ChunkRef unmasked_ref = ref;
    unmasked_ref.key = unmasked;
    // Masking is its own inverse: running the plain key through chunk_ref_key gives the masked key
    // again.
    EXPECT_EQ(chunk_ref_key(unmasked_ref, user_key_, true), ref.key);

    crypto::SymKey other_user_key;
    other_user_key.fill(0x43);
    // Another user key yields a different mask, so the stored key does not come back.
    EXPECT_NE(chunk_ref_key(ref, other_user_key, true), sealed_.key);
}

TEST_F(ChunkRefTest, EncodesItsFieldsInOrderIn116Bytes) {
    const ChunkRef ref = make_chunk_ref(plaintext_.size(), sealed_, user_key_, true);
    EXPECT_EQ(encoded_size(ref), 116u);

    const auto bytes = encode_record(ref);
    ASSERT_EQ(bytes.size(), 116u);
    // The offsets are running sums of the field sizes: 32 + 32 + 12 + 32 = 108 bytes before the
    // two lengths, and 4 + 4 more make 116. Moving or resizing a field changes the stored format.
    EXPECT_TRUE(std::ranges::equal(std::span(bytes).subspan(0, 32), ref.id.bytes));
    EXPECT_TRUE(std::ranges::equal(std::span(bytes).subspan(32, 32), ref.key));
    EXPECT_TRUE(std::ranges::equal(std::span(bytes).subspan(64, 12), ref.nonce));
    EXPECT_TRUE(std::ranges::equal(std::span(bytes).subspan(76, 32), ref.commitment));
    EXPECT_EQ(u32_at(bytes, 108), ref.plain_len);
    EXPECT_EQ(u32_at(bytes, 112), ref.ct_len);
    EXPECT_EQ(decode_record<ChunkRef>(bytes), ref);
}

}  // namespace
}  // namespace velmora::storage::chunk_ref_test
