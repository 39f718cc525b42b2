/*
 * Reads an export package just far enough to return its manifest. The path overload opens a
 * PackageReader and hands it to the other overload, which reads the header and then walks the
 * records in file order. A DiskKey record of the right size met on the way supplies the optional
 * key object, so it has to precede the manifest to take part in the key derivation. The manifest
 * body is then opened with the derived key and decoded, and nothing after it is read.
 */
#include <optional>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/secret_wipe.hpp>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/manifest_codec.hpp>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_format.hpp>
#include <velmora/transfer/package_preview.hpp>
#include <velmora/transfer/package_records.hpp>

namespace velmora::transfer {

namespace {

using ManifestOutcome = std::expected<state::Manifesto, state::CoreError>;

// With no key object, a copy of the master key itself serves as the disk key. Otherwise the master
// key, the key object and the package id all go into the derivation.
crypto::LockedKey disk_key(const crypto::LockedKey& master_key,
                           const std::optional<crypto::LockedKey>& key_object,
                           const DiskId& package_id) {
    if (!key_object) return crypto::lock_key_copy(master_key.view());
    return state::derive_disk_key_wrap_key(master_key, key_object->view(), package_id);
}

ManifestOutcome open_manifest(const crypto::LockedKey& master_key,
                      const std::optional<crypto::LockedKey>& key_object, const DiskId& package_id,
                      std::span<const std::uint8_t> body) {
    const crypto::LockedKey manifest_key =
        derive_manifest_key(disk_key(master_key, key_object, package_id), package_id);
    const auto plaintext = open_export_record(manifest_key, body);
    if (!plaintext) return std::unexpected(plaintext.error());
    return decode_manifest(*plaintext);
}

// The key object of a 32-byte DiskKey record, in a locked buffer.
std::expected<crypto::LockedKey, state::CoreError> read_key_object(PackageReader& reader) {
    auto body = read_package_exact(reader, kKeyObjectSize);
    if (!body) return std::unexpected(std::move(body.error()));
    crypto::LockedKey key_object(crypto::KeyView(body->data(), kKeyObjectSize));
    // The vector is ordinary heap memory, so it is wiped as soon as the LockedKey has been built
    // from it. Freed unwiped, it would leave the key bytes behind.
    state::wipe(*body);
    return key_object;
}

}  // namespace

ManifestOutcome read_export_package(const engine::Space& space, const std::filesystem::path& path) {
    auto reader = PackageReader::open(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return read_export_package(space, *reader);
}

ManifestOutcome read_export_package(const engine::Space& space, PackageReader& reader) {
    const auto header = read_package_header(reader);
    if (!header) return std::unexpected(header.error());

    std::optional<crypto::LockedKey> key_object;
    for (;;) {
        const auto head = read_package_record_head(reader);
        if (!head) return std::unexpected(head.error());
        if (!*head) return std::unexpected(package_error("pacchetto senza manifesto"));
        const auto [kind, length] = **head;

        if (kind == PackageRecordKind::Manifest) {
            const auto body = read_package_exact(reader, length);
            if (!body) return std::unexpected(body.error());
            // The master key is dereferenced without a test: the caller must pass a space that
            // holds one.
            return open_manifest(*space.master_key(), key_object, header->package_id, *body);
        }
        if (kind == PackageRecordKind::Chunk) {
            return std::unexpected(
                package_error("pacchetto malformato: chunk prima del manifesto"));
        }
        // A DiskKey record of another length fails this test and is skipped below, like an unknown
        // kind. A later record of the right length replaces the earlier key object.
        if (kind == PackageRecordKind::DiskKey && length == kKeyObjectSize) {
            auto read = read_key_object(reader);
            if (!read) return std::unexpected(std::move(read.error()));
            key_object = std::move(*read);
            continue;
        }
        const auto skipped = skip_package_body(reader, length);
        if (!skipped) return std::unexpected(skipped.error());
    }
}

}  // namespace velmora::transfer
