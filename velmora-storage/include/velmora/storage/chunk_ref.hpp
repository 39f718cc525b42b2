#pragma once
// ChunkRef: one chunk of a file's content as the disk state records it, in content order.
// Its fields are its stored form (116 bytes). When the disk masks its chunk keys, `key` holds
// the chunk key XOR a mask derived from the user chunk key and the chunk id, so the file table
// alone does not open the chunks.

#include <cstdint>
#include <tuple>
#include <velmora/crypto/key_types.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::storage {

struct ChunkRef {
    Hash id;
    crypto::SymKey key{};  // masked when the disk's chunk keys are masked
    crypto::Nonce nonce{};
    crypto::Commitment commitment{};
    std::uint32_t plain_len = 0;  // before compression
    std::uint32_t ct_len = 0;

    static constexpr auto fields() {
        return std::tuple{&ChunkRef::id,         &ChunkRef::key,       &ChunkRef::nonce,
                          &ChunkRef::commitment, &ChunkRef::plain_len, &ChunkRef::ct_len};
    }
    bool operator==(const ChunkRef&) const = default;
};

// The reference to a sealed piece of `piece_length` plaintext bytes; its key is masked when
// `masked` is set.
[[nodiscard]] ChunkRef make_chunk_ref(std::uint64_t piece_length, const SealedChunk& sealed,
                                      crypto::KeyView user_chunk_key, bool masked);

// The key that opens the chunk: `ref.key` unmasked when `masked` is set, as it is otherwise.
[[nodiscard]] crypto::SymKey chunk_ref_key(const ChunkRef& ref, crypto::KeyView user_chunk_key,
                                           bool masked);

}  // namespace velmora::storage
