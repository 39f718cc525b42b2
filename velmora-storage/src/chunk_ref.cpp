#include <cassert>
#include <limits>
#include <velmora/crypto/chunk_keys.hpp>
#include <velmora/storage/chunk_ref.hpp>

namespace velmora::storage {

namespace {

// Masking and unmasking are the same XOR.
crypto::SymKey apply_mask(const crypto::SymKey& key, crypto::KeyView user_chunk_key, const Hash& id,
                          bool masked) {
    return masked ? crypto::chunk_key_mask(user_chunk_key, id.bytes, key) : key;
}

}  // namespace

ChunkRef make_chunk_ref(std::uint64_t piece_length, const SealedChunk& sealed,
                        crypto::KeyView user_chunk_key, bool masked) {
    // Pieces are at most one chunker maximum long, far below 4 GiB.
    assert(piece_length <= std::numeric_limits<std::uint32_t>::max());
    assert(sealed.ciphertext.size() <= std::numeric_limits<std::uint32_t>::max());
    ChunkRef ref;
    ref.id = sealed.id;
    ref.key = apply_mask(sealed.key, user_chunk_key, sealed.id, masked);
    ref.nonce = sealed.nonce;
    ref.commitment = sealed.commitment;
    ref.plain_len = static_cast<std::uint32_t>(piece_length);
    ref.ct_len = static_cast<std::uint32_t>(sealed.ciphertext.size());
    return ref;
}

crypto::SymKey chunk_ref_key(const ChunkRef& ref, crypto::KeyView user_chunk_key, bool masked) {
    return apply_mask(ref.key, user_chunk_key, ref.id, masked);
}

}  // namespace velmora::storage
