#pragma once
// A disk of a space kept in an in-memory record store, for the tests of sealing: the space's
// master key, the disk id, the store, and short ways to make the disk and change it. The
// engine's tests commit it and load it back (loaded_disk.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/types/codec.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::testing {

inline crypto::LockedKey filled_key(std::uint8_t byte) {
    crypto::SymKey key;
    key.fill(byte);
    return crypto::LockedKey(key);
}

class StoredDisk {
  public:
    StoredDisk() { id_.bytes.fill(0x11); }

    [[nodiscard]] const DiskId& id() const { return id_; }
    [[nodiscard]] storage::MemoryStore& store() const { return *store_; }
    [[nodiscard]] const std::shared_ptr<storage::MemoryStore>& store_handle() const {
        return store_;
    }

    // A new disk keyed with the master key itself (no key material).
    [[nodiscard]] OpenDisk create() const {
        return create_disk_handle(master_key(), id_, store_, {}, 4, 2);
    }

    // The key the disk's records are sealed with.
    [[nodiscard]] crypto::LockedKey master_key() const { return space_master_key(master_); }

  private:
    crypto::LockedKey master_ = filled_key(0x42);
    DiskId id_;
    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
};

// A file at `path` whose content is one chunk named by `seed`.
inline void put_file(OpenDisk& disk, const std::string& path, std::uint8_t seed) {
    if (!disk.fat.fat_update_node(path, file_node({seed}, seed))) {
        throw std::runtime_error("file not written: " + path);
    }
}

// What a whole state holds, without the change summary that only a sealed state carries. The
// listings that no inode or snapshot names any more go before each whole state: a table a
// journal was replayed into holds the listings the deltas carried, the table that wrote them
// only those it has not changed since.
inline DiskState persistent(DiskState state) {
    state.last_change.reset();
    FileTable table = fat_from_stored(std::move(state.fat));
    std::vector<std::reference_wrapper<const Snapshot>> snapshots;
    for (const SnapshotRecord& record : state.snapshots) snapshots.emplace_back(record.snapshot);
    static_cast<void>(drop_replaced_listings(table, snapshots));
    state.fat = fat_to_stored(table);
    return state;
}

inline DiskState persistent(const OpenDisk& disk) {
    return persistent(disk_state_of(disk));
}

// Records as disks written before journal generations hold them: a full state without its
// generation number, a journal entry under the unbound associated data.
inline std::vector<std::uint8_t> seal_in_older_form(const OpenDisk& disk,
                                                    std::span<const std::uint8_t> aad,
                                                    std::uint16_t version,
                                                    std::vector<std::uint8_t> plaintext) {
    const crypto::LockedKey key = derive_disk_state_key(*disk.root_key, disk.disk_id);
    const auto blob =
        crypto::aead_seal_committed(key.view(), crypto::content_nonce(plaintext), aad, plaintext);
    return crypto::encode_sealed_blob(version, blob);
}

inline std::vector<std::uint8_t> older_full_state(const OpenDisk& disk) {
    return seal_in_older_form(disk, crypto::build_sealed_aad(crypto::labels::kDiskState, 3), 3,
                              encode_disk_state(disk_state_of(disk)));
}

inline std::vector<std::uint8_t> older_journal_entry(const OpenDisk& disk,
                                                     const StateDelta& delta) {
    return seal_in_older_form(disk, crypto::build_sealed_aad(crypto::labels::kDiskJournal, 3), 3,
                              encode_state_delta(delta));
}

// A journal entry as releases before linked entries wrote it: bound to the disk's generation
// alone, without its place in the journal.
inline std::vector<std::uint8_t> unlinked_journal_entry(const OpenDisk& disk,
                                                        const StateDelta& delta) {
    std::vector<std::uint8_t> aad = crypto::build_sealed_aad(crypto::labels::kDiskJournal, 3);
    if (disk.journal_generation != 0) append_record(aad, disk.journal_generation);
    return seal_in_older_form(disk, aad, 3, encode_state_delta(delta));
}

}  // namespace velmora::state::testing
