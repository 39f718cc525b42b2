#pragma once
// Packages built byte by byte for the format's tests, from the layout and the crypto
// primitives rather than from the code under test: headers, record frames, a manifest sealed
// under the keys a package derives, and files written from them (with holes, so a record of
// hundreds of MiB costs no disk space or memory).

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/manifesto.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::transfer::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void append_le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline DiskId fixed_id() {
    DiskId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    return id;
}

inline crypto::SymKey fixed_key(std::uint8_t first) {
    crypto::SymKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
    return key;
}

// "VLMR", the version, `tag`, the id.
inline Bytes header(std::uint16_t version = 1, std::string_view tag = "PACC",
                    const DiskId& id = fixed_id()) {
    Bytes bytes = text_bytes("VLMR");
    append_le(bytes, version, 2);
    append(bytes, text_bytes(tag));
    append(bytes, id.bytes);
    return bytes;
}

// A kind byte and a declared length, without the body.
inline Bytes frame(std::uint8_t kind, std::uint64_t length) {
    Bytes bytes{kind};
    append_le(bytes, length, 8);
    return bytes;
}

inline Bytes record(std::uint8_t kind, std::span<const std::uint8_t> body) {
    Bytes bytes = frame(kind, body.size());
    append(bytes, body);
    return bytes;
}

// The 29 bytes the manifest is sealed with.
inline Bytes manifest_associated_data() {
    Bytes bytes = text_bytes("velmora-export-manifest");
    append(bytes, text_bytes("VLMR"));
    append_le(bytes, 1, 2);
    return bytes;
}

// keyed_hash(key, "velmora-disk-key-v1" || dk || id): 67 bytes hashed.
inline crypto::Digest disk_key_of(const crypto::SymKey& master, const crypto::SymKey& key_object,
                                  const DiskId& id = fixed_id()) {
    Bytes message = text_bytes("velmora-disk-key-v1");
    append(message, key_object);
    append(message, id.bytes);
    if (message.size() != 67) throw std::logic_error("disk key message");
    return crypto::keyed_hash(master, message);
}

// keyed_hash(K_d, "velmora-export-manifest" || id): 39 bytes hashed.
inline crypto::Digest manifest_key_of(const crypto::SymKey& disk_key,
                                      const DiskId& id = fixed_id()) {
    Bytes message = text_bytes("velmora-export-manifest");
    append(message, id.bytes);
    if (message.size() != 39) throw std::logic_error("manifest key message");
    return crypto::keyed_hash(disk_key, message);
}

// A manifest without optional fields, and its encoding written out field by field.
inline state::Manifesto fixed_manifest() {
    return {.nome = "Disco",
            .descrizione = std::nullopt,
            .ec = {2, 1},
            .snapshot_interval_secs = std::nullopt,
            .dimensione = std::nullopt,
            .chunk = 3,
            .byte = 4096,
            .esportato_il = 1700000000,
            .formato_stato = 3};
}

inline Bytes fixed_manifest_plaintext() {
    Bytes bytes;
    append_le(bytes, 5, 8);
    append(bytes, text_bytes("Disco"));
    bytes.push_back(0);  // no description
    bytes.push_back(2);
    bytes.push_back(1);
    bytes.push_back(0);  // no snapshot interval
    bytes.push_back(0);  // no declared size
    append_le(bytes, 3, 8);
    append_le(bytes, 4096, 8);
    append_le(bytes, 1700000000, 8);
    append_le(bytes, 3, 2);
    return bytes;
}

// The SealedBlob encoding of `plaintext` sealed under `manifest_key`.
inline Bytes sealed_body(const crypto::Digest& manifest_key,
                         std::span<const std::uint8_t> plaintext) {
    const crypto::Nonce nonce = crypto::content_nonce(plaintext);
    const crypto::SealedBlob blob =
        crypto::aead_seal_committed(manifest_key, nonce, manifest_associated_data(), plaintext);
    Bytes body;
    append_le(body, 0, 4);
    append(body, blob.nonce);
    append(body, blob.commitment);
    append_le(body, blob.ciphertext.size(), 8);
    append(body, blob.ciphertext);
    return body;
}

// The fixed manifest's record as a package of `master` holds it, without a key record.
inline Bytes manifest_record(const crypto::SymKey& master) {
    return record(2, sealed_body(manifest_key_of(master), fixed_manifest_plaintext()));
}

// A stretch of a package file: bytes, or that many zero bytes left as a hole.
struct Hole {
    std::uint64_t size;
};
using Segment = std::variant<Bytes, Hole>;

inline void write_package_file(const std::filesystem::path& path,
                               const std::vector<Segment>& segments) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    off_t size = 0;
    for (const Segment& segment : segments) {
        if (const auto* bytes = std::get_if<Bytes>(&segment)) {
            if (::pwrite(fd, bytes->data(), bytes->size(), size) !=
                static_cast<ssize_t>(bytes->size()))
                throw std::runtime_error("short write");
            size += static_cast<off_t>(bytes->size());
        } else {
            size += static_cast<off_t>(std::get<Hole>(segment).size);
        }
    }
    if (::ftruncate(fd, size) != 0) throw std::runtime_error("ftruncate");
    ::close(fd);
}

// A space whose master key is `master`, on in-memory fakes.
inline std::shared_ptr<engine::Space> space_of(const crypto::SymKey& master) {
    return engine::new_space(std::make_shared<const crypto::LockedKey>(master),
                             std::make_shared<storage::MemoryStore>(),
                             std::make_shared<storage::MemoryBackend>("local"));
}

}  // namespace velmora::transfer::testing
