#include <algorithm>
#include <velmora/crypto/chunk_keys.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>

#include "secret_memory.hpp"

namespace velmora::crypto {

ChunkIdAndKey derive_chunk_id_and_key(KeyView user_chunk_key, ByteView plaintext) {
    Digest material = keyed_hash(user_chunk_key, plaintext);
    ChunkIdAndKey derived{
        .id = derive_key(labels::kChunkId, material),
        .key = derive_key(labels::kChunkKey, material),
    };
    wipe(material);
    return derived;
}

SymKey chunk_key_mask(KeyView user_chunk_key, const Digest& chunk_id, const SymKey& value) {
    constexpr std::size_t kLabelSize = labels::kChunkKeyMask.size();
    std::array<std::uint8_t, kLabelSize + sizeof(Digest)> input;
    const ByteView label = labels::label_bytes(labels::kChunkKeyMask);
    std::copy(label.begin(), label.end(), input.begin());
    std::copy(chunk_id.begin(), chunk_id.end(), input.begin() + kLabelSize);

    Digest mask = keyed_hash(user_chunk_key, input);
    SymKey result;
    std::transform(value.begin(), value.end(), mask.begin(), result.begin(),
                   [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
    wipe(mask);
    return result;
}

}  // namespace velmora::crypto
