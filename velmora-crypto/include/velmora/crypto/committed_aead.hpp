#pragma once
// AES-256-GCM-SIV with a key commitment (keyed BLAKE3 of the nonce) stored beside the
// ciphertext. Opening compares the commitment first, so a wrong key is reported as
// CommitmentMismatch and never reaches the cipher; a wrong associated data or a damaged
// ciphertext is AeadAuth.

#include <expected>
#include <vector>
#include <velmora/crypto/crypto_error.hpp>
#include <velmora/crypto/sealed_blob.hpp>
#include <velmora/types/byte_buffer.hpp>

namespace velmora::crypto {

inline constexpr std::size_t kAeadTagSize = 16;

// Never fails; a cipher failure ends the process with "AEAD encrypt non può fallire".
[[nodiscard]] SealedBlob aead_seal_committed(KeyView key, const Nonce& nonce,
                                             ByteView associated_data, ByteView plaintext);

// The same, sealed in the plaintext's own buffer: no copy is made when it has kAeadTagSize
// bytes of spare capacity for the tag.
[[nodiscard]] SealedBlob aead_seal_committed(KeyView key, const Nonce& nonce,
                                             ByteView associated_data,
                                             std::vector<std::uint8_t>&& plaintext);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> aead_open_committed(
    KeyView key, const SealedBlob& blob, ByteView associated_data);

// The same over sealed bytes (the tag at their end) that stay the caller's, so that they need
// not be copied into a blob first.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> aead_open_committed(
    KeyView key, const Nonce& nonce, const Commitment& commitment, ByteView sealed,
    ByteView associated_data);

// The same into a ByteBuffer, which is not zeroed before the plaintext is written into it: for
// the large blobs of the read path. `output`'s memory is written over when it holds the
// plaintext (a buffer let go of, kept to be opened into again); a failed opening leaves none of
// it to read.
[[nodiscard]] std::expected<ByteBuffer, CryptoError> aead_open_committed_into(
    ByteBuffer output, KeyView key, const Nonce& nonce, const Commitment& commitment,
    ByteView sealed, ByteView associated_data);

}  // namespace velmora::crypto
