#include <gtest/gtest.h>

#include <velmora/crypto/chunk_keys.hpp>

#include "hex.hpp"

namespace velmora::crypto::chunk_keys_test {
namespace {

using test_support::array_from_hex;
using test_support::counting_key;
using test_support::text_bytes;
using test_support::to_hex;

// Expected values were computed once with the reference b3sum tool from the labels.
TEST(ChunkKeysTest, IdAndKeyMatchReference) {
    const ChunkIdAndKey derived =
        derive_chunk_id_and_key(counting_key(), text_bytes("velmora chunk plaintext"));
    EXPECT_EQ(to_hex(derived.id),
              "0e9b9a769f3174dc2368d1157d502a7a9dc53679145d3d097b21e7612e9418e6");
    EXPECT_EQ(to_hex(derived.key),
              "9fc30bb146c7b5c245349bc232893c7758d98b880c83cc4849b6b52d8b0383f1");
}

TEST(ChunkKeysTest, IdAndKeyDependOnKeyAndContent) {
    const auto plaintext = text_bytes("velmora chunk plaintext");
    SymKey other_key = counting_key();
    other_key[31] ^= 1;
    const ChunkIdAndKey base = derive_chunk_id_and_key(counting_key(), plaintext);
    const ChunkIdAndKey other_content =
        derive_chunk_id_and_key(counting_key(), text_bytes("velmora chunk plaintexT"));
    const ChunkIdAndKey other_user = derive_chunk_id_and_key(other_key, plaintext);
    EXPECT_NE(base.id, other_content.id);
    EXPECT_NE(base.key, other_content.key);
    EXPECT_NE(base.id, other_user.id);
    EXPECT_NE(base.key, other_user.key);
}

TEST(ChunkKeysTest, MaskMatchesReferenceAndUndoesItself) {
    const Digest chunk_id =
        array_from_hex<32>("0e9b9a769f3174dc2368d1157d502a7a9dc53679145d3d097b21e7612e9418e6");
    const SymKey zero{};
    const SymKey mask = chunk_key_mask(counting_key(), chunk_id, zero);
    EXPECT_EQ(to_hex(mask), "233950adf32cd718bd7a8142a6cc7bdbd7dae234e5803212834092282ec0f7ab");

    const SymKey chunk_key =
        array_from_hex<32>("9fc30bb146c7b5c245349bc232893c7758d98b880c83cc4849b6b52d8b0383f1");
    const SymKey masked = chunk_key_mask(counting_key(), chunk_id, chunk_key);
    EXPECT_NE(masked, chunk_key);
    EXPECT_EQ(chunk_key_mask(counting_key(), chunk_id, masked), chunk_key);

    Digest other_id = chunk_id;
    other_id[0] ^= 1;
    EXPECT_NE(chunk_key_mask(counting_key(), other_id, chunk_key), masked);
}

}  // namespace
}  // namespace velmora::crypto::chunk_keys_test
