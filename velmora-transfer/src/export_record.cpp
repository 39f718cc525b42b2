/*
 * Derives the key of a package's manifest and seals or opens the manifest's bytes with it. Sealing
 * and opening must use the same key and the same associated data, so a change to the label, the
 * fixed version or the order of the derivation input would leave existing packages unreadable.
 */
#include <string.h>

#include <algorithm>
#include <array>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/package_error.hpp>

namespace velmora::transfer {

namespace {

using crypto::labels::kExportManifest;

// The container version in the associated data, fixed whatever the header's version.
constexpr std::uint16_t kAssociatedVersion = 1;

std::vector<std::uint8_t> associated_data() {
    return crypto::build_sealed_aad(kExportManifest, kAssociatedVersion);
}

}  // namespace

// The input is the label followed by the package id, hashed under the disk key, so one disk key
// yields separate keys for separate packages.
crypto::LockedKey derive_manifest_key(const crypto::LockedKey& disk_key, const DiskId& package_id) {
    std::array<std::uint8_t, kExportManifest.size() + sizeof(package_id.bytes)> input{};
    const auto label = crypto::labels::label_bytes(kExportManifest);
    std::ranges::copy(label, input.begin());
    std::ranges::copy(package_id.bytes, input.begin() + label.size());
    crypto::Digest derived = crypto::keyed_hash(disk_key.view(), input);
    // The digest is key material too, so its stack copy is wiped once the locked key exists.
    crypto::LockedKey key = crypto::lock_secret_in_ram(derived);
    ::explicit_bzero(derived.data(), derived.size());
    return key;
}

std::vector<std::uint8_t> seal_export_record(const crypto::LockedKey& manifest_key,
                                             std::span<const std::uint8_t> plaintext) {
    const crypto::SealedBlob blob = crypto::aead_seal_committed(
        manifest_key.view(), crypto::content_nonce(plaintext), associated_data(), plaintext);
    return crypto::serialize_sealed_blob(blob);
}

std::expected<std::vector<std::uint8_t>, state::CoreError> open_export_record(
    const crypto::LockedKey& manifest_key, std::span<const std::uint8_t> body) {
    const auto blob = crypto::visit_sealed_blob(body);
    if (!blob) return std::unexpected(package_error(blob.error().message()));
    auto plaintext = crypto::aead_open_committed(manifest_key.view(), *blob, associated_data());
    // A wrong key and altered bytes both fail authentication and get this one message; a body that
    // does not parse has already failed above with the parser's text.
    if (!plaintext) {
        return std::unexpected(package_error("il pacchetto non si apre con questo account"));
    }
    return std::move(*plaintext);
}

}  // namespace velmora::transfer
