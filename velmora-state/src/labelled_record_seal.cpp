/*
 * Seals a small record into one self-describing byte string and opens it again. Both directions
 * build the associated data with the same call from label and version, so a record sealed under
 * one label does not open under another.
 */
#include "labelled_record_seal.hpp"

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>

namespace velmora::state {

std::vector<std::uint8_t> seal_labelled_record(std::string_view label, std::uint16_t version,
                                               std::span<const std::uint8_t> plaintext,
                                               const crypto::LockedKey& state_key) {
    const crypto::SealedBlob blob =
        crypto::aead_seal_committed(state_key.view(), crypto::content_nonce(plaintext),
                                    crypto::build_sealed_aad(label, version), plaintext);
    return crypto::encode_sealed_blob(version, blob);
}

std::expected<std::vector<std::uint8_t>, CoreError> open_labelled_record(
    std::string_view label, std::span<const std::uint8_t> bytes,
    const crypto::LockedKey& state_key) {
    const auto parsed = crypto::parse_sealed_header(bytes);
    if (!parsed) return std::unexpected(CoreError::from_header(parsed.error()));
    const auto blob = crypto::visit_sealed_blob(parsed->body);
    if (!blob) return std::unexpected(CoreError::from_encoding(blob.error()));
    // The version comes from the parsed header, not from the caller, so the caller need not know
    // which version it holds. Until this step succeeds that version is unauthenticated input, so
    // nothing should act on it earlier.
    auto plaintext = crypto::aead_open_committed(state_key.view(), *blob,
                                                 crypto::build_sealed_aad(label, parsed->version));
    if (!plaintext) return std::unexpected(CoreError::from_crypto(plaintext.error()));
    return std::move(*plaintext);
}

}  // namespace velmora::state
