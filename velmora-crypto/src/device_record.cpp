#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>

#include "secret_memory.hpp"

namespace velmora::crypto {

std::vector<std::uint8_t> seal_with_device_secret(KeyView key, ByteView plaintext) {
    const Nonce nonce = content_nonce(plaintext);
    SymKey record_key = keyed_hash(key, labels::kDeviceSecret);
    const auto aad = build_sealed_aad(labels::kDeviceSecret, kCurrentContainerVersion);
    const SealedBlob blob = aead_seal_committed(record_key, nonce, aad, plaintext);
    wipe(record_key);
    return encode_sealed_blob(kCurrentContainerVersion, blob);
}

std::expected<std::vector<std::uint8_t>, DeviceRecordError> open_device_sealed(KeyView key,
                                                                               ByteView stored) {
    const auto container = parse_sealed_header(stored);
    if (!container) {
        return std::unexpected(container.error());
    }
    const auto blob = visit_sealed_blob(container->body);
    if (!blob) {
        return std::unexpected(blob.error());
    }
    SymKey record_key = keyed_hash(key, labels::kDeviceSecret);
    // The version as found, so a record whose header was altered fails authentication.
    const auto aad = build_sealed_aad(labels::kDeviceSecret, container->version);
    auto plaintext = aead_open_committed(record_key, *blob, aad);
    wipe(record_key);
    if (!plaintext) {
        return std::unexpected(plaintext.error());
    }
    return std::move(*plaintext);
}

}  // namespace velmora::crypto
