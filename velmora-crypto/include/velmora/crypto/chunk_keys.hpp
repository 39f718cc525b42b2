#pragma once
// Content-derived chunk identity: equal plaintexts under one user chunk key give the same id
// and key, which lets a disk deduplicate its chunks.

#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

struct ChunkIdAndKey {
    Digest id;
    SymKey key;
};

[[nodiscard]] ChunkIdAndKey derive_chunk_id_and_key(KeyView user_chunk_key, ByteView plaintext);

// XORs the value with the chunk's mask; applying it twice gives the value back.
[[nodiscard]] SymKey chunk_key_mask(KeyView user_chunk_key, const Digest& chunk_id,
                                    const SymKey& value);

}  // namespace velmora::crypto
