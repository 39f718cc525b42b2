#pragma once
// Sealing one chunk: compressed when that saves a byte, then encrypted with a committed AEAD
// under a key and nonce derived from the chunk's own plaintext, so equal plaintexts under one
// user chunk key seal to equal bytes and are stored once. Pure functions, callable from any
// thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/types/byte_buffer.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::storage {

// No chunk opens to more than the chunker's largest piece, whatever its frame claims.
inline constexpr std::uint64_t kMaxChunkPlaintext = ChunkerParams{}.max_size;

struct SealedChunk {
    std::vector<std::uint8_t> ciphertext;  // the sealed payload, tag included
    crypto::Commitment commitment{};
    crypto::Nonce nonce{};
    Hash id;  // names the chunk in the placement map, the cache and object keys
    crypto::SymKey key{};
};

// Never fails: a compression failure falls back to storing the plaintext as it is.
[[nodiscard]] SealedChunk seal_chunk(crypto::KeyView user_chunk_key,
                                     std::span<const std::uint8_t> plaintext);

// The plaintext, or: Crypto (CommitmentMismatch for a wrong key, AeadAuth for damaged bytes),
// InvalidInput for an empty or unknown payload, Compression for a frame that does not decode
// or decodes to more than kMaxChunkPlaintext bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, StorageError> open_chunk(
    crypto::KeyView chunk_key, std::span<const std::uint8_t> ciphertext,
    const crypto::Commitment& commitment, const crypto::Nonce& nonce);

// A chunk's plaintext within the buffer it was opened in.
struct OpenedChunk {
    ByteBuffer buffer;
    std::size_t first = 0;  // where the plaintext begins in buffer

    [[nodiscard]] std::span<const std::uint8_t> plaintext() const {
        return std::span<const std::uint8_t>(buffer).subspan(first);
    }
};

// The same, the plaintext left where the decryption wrote it: past the payload's flag byte when
// it was stored uncompressed, so nothing more is copied. The decryption writes into `output`'s
// memory when it holds the payload (a buffer let go of, kept to be opened into again).
[[nodiscard]] std::expected<OpenedChunk, StorageError> open_borrowed_chunk(
    crypto::KeyView chunk_key, std::span<const std::uint8_t> ciphertext,
    const crypto::Commitment& commitment, const crypto::Nonce& nonce, ByteBuffer output = {});

}  // namespace velmora::storage
