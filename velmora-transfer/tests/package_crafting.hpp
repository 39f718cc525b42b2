/*
 * Builds the records of a package as separate byte segments, so that a test can join them in
 * order, leave one out or put another in its place. The constructor fixes the disk key from the
 * master key, the id and the optional key object, and the manifest and state records both depend
 * on that key. Chunk records need no key and are static.
 */
#pragma once
// Package records made for the import's tests: a manifest and an empty disk's state sealed
// under the keys a package of a given account and key object carries, and Chunk records of
// random sealed bytes (the import stores them without opening them).

#include <optional>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/manifesto.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/manifest_codec.hpp>

#include "package_fixtures.hpp"
#include "transfer_spaces.hpp"

namespace velmora::transfer::testing {

class PackageCrafter {
  public:
    PackageCrafter(const crypto::LockedKey& master, const DiskId& id,
                   std::optional<Bytes> key_object = std::nullopt)
        : id_(id), key_object_(std::move(key_object)), disk_key_(disk_key(master)) {}

    [[nodiscard]] const DiskId& id() const { return id_; }

    [[nodiscard]] Bytes header() const { return testing::header(1, "PACC", id_); }
    // Only for a crafter built with a key object, since an empty optional has nothing to give.
    // package() leaves this record out, so a caller who needs it adds it.
    [[nodiscard]] Bytes key_record() const { return record(1, *key_object_); }

    [[nodiscard]] Bytes manifest(state::Manifesto manifest) const {
        return record(2, seal_export_record(derive_manifest_key(disk_key_, id_),
                                            encode_manifest(manifest)));
    }
    [[nodiscard]] Bytes manifest(std::string nome = "Foto", std::uint64_t chunks = 0) const {
        return manifest({.nome = std::move(nome),
                         .descrizione = "importato per prova",
                         .ec = {4, 2},
                         .snapshot_interval_secs = std::nullopt,
                         .dimensione = std::nullopt,
                         .chunk = chunks,
                         .byte = 0,
                         .esportato_il = 1700000000,
                         .formato_stato = 3});
    }

    // The handle gets its own copy of the key, which leaves disk_key_ usable for later records.
    [[nodiscard]] Bytes state() const {
        const state::OpenDisk disk = state::create_disk_handle(
            crypto::lock_key_copy(disk_key_.view()), id_, std::make_shared<storage::MemoryStore>(),
            {}, 2, 1);
        return record(3, state::seal_disk_state(disk));
    }

    // A Chunk record of `size` random sealed bytes.
    [[nodiscard]] static Bytes chunk(std::uint32_t seed, std::size_t size = 200) {
        return record(4, chunk_body(seed, size));
    }
    // The body is 32 random bytes in the id's place, the hash of the sealed bytes, then those
    // bytes. The shifted seed draws the id from another seed than the data.
    [[nodiscard]] static Bytes chunk_body(std::uint32_t seed, std::size_t size = 200) {
        const Bytes sealed = random_bytes(size, seed);
        Bytes body = random_bytes(32, seed + 1000000);
        append(body, crypto::content_hash(sealed));
        append(body, sealed);
        return body;
    }

    // Header, manifest counting them, state, then `count` chunks.
    [[nodiscard]] std::vector<Segment> package(std::size_t count, std::string nome = "Foto") const {
        // A count of 3 gives six segments, the chunks drawn from seeds 0, 1 and 2.
        std::vector<Segment> file{header(), manifest(std::move(nome), count), state()};
        for (std::size_t i = 0; i < count; ++i) file.emplace_back(chunk(static_cast<std::uint32_t>(i)));
        return file;
    }

  private:
    // Without a key object the disk key is the master key itself. With one it is derived from the
    // object's first 32 bytes, so the object must hold at least that many.
    crypto::LockedKey disk_key(const crypto::LockedKey& master) const {
        if (!key_object_) return crypto::lock_key_copy(master.view());
        return state::derive_disk_key_wrap_key(master, state::DiskKeyMaterial(key_object_->data(), 32),
                                               id_);
    }

    // disk_key() reads id_ and key_object_ while disk_key_ is being initialised, so both must stay
    // declared above it.
    DiskId id_;
    std::optional<Bytes> key_object_;
    crypto::LockedKey disk_key_;
};

}  // namespace velmora::transfer::testing
