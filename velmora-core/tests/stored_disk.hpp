#pragma once
// A disk of a space kept in an in-memory record store, for the tests of sealing, committing
// and loading: the space's master key, the disk id, the store, and short ways to make the disk,
// change it, commit it and load it back.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <velmora/core/disk_commit.hpp>
#include <velmora/core/disk_keys.hpp>
#include <velmora/core/disk_loader.hpp>
#include <velmora/core/disk_state_codec.hpp>
#include <velmora/core/disk_state_sealing.hpp>
#include <velmora/core/open_disk.hpp>
#include <velmora/core/sealed_record_store.hpp>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "table_fixtures.hpp"

namespace velmora::core::testing {

inline crypto::LockedKey filled_key(std::uint8_t byte) {
    crypto::SymKey key;
    key.fill(byte);
    return crypto::LockedKey(key);
}

using LoadResult = std::expected<OpenDisk, CoreError>;

// g++ 12 takes Asio's aligned frame allocation for a mismatch with the frame's own delete in a
// task that returns an OpenDisk (a false positive), so such a task runs inside one of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline Task<bool> run_into(std::optional<LoadResult>& result, Task<LoadResult> task) {
    result.emplace(co_await std::move(task));
    co_return true;
}
#pragma GCC diagnostic pop

// A task that answers an OpenDisk, driven to its end.
inline LoadResult run_disk_task(Task<LoadResult> task) {
    std::optional<LoadResult> result;
    (void)storage::testing::run_task(run_into(result, std::move(task)));
    return std::move(*result);
}

// load_disk_from_store driven to its end.
inline LoadResult load_disk(crypto::LockedKey master_key, const DiskId& disk_id,
                            std::shared_ptr<storage::BlobStore> store, BackendList backends = {}) {
    return run_disk_task(load_disk_from_store(std::move(master_key), disk_id, std::move(store),
                                              std::move(backends), 4, 2));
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
        return create_disk_handle(space_master_key(master_), id_, store_, {}, 4, 2);
    }

    [[nodiscard]] std::expected<OpenDisk, CoreError> load(BackendList backends = {}) const {
        return load_disk(space_master_key(master_), id_, store_, std::move(backends));
    }

    // The disk as `load` gives it; the test fails when it does not load.
    [[nodiscard]] OpenDisk reload(BackendList backends = {}) const {
        auto loaded = load(std::move(backends));
        if (!loaded) throw std::runtime_error(loaded.error().message());
        return std::move(*loaded);
    }

  private:
    crypto::LockedKey master_ = filled_key(0x42);
    DiskId id_;
    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
};

inline std::expected<void, CoreError> commit(OpenDisk& disk, CommitMode mode = CommitMode::Save) {
    return storage::testing::run_task(commit_disk_state(disk, mode));
}

// A file at `path` whose content is one chunk named by `seed`.
inline void put_file(OpenDisk& disk, const std::string& path, std::uint8_t seed) {
    if (!disk.fat.fat_update_node(path, file_node({seed}, seed))) {
        throw std::runtime_error("file not written: " + path);
    }
}

// The persistent state, without the change summary that only a sealed state carries.
inline DiskState persistent(const OpenDisk& disk) {
    DiskState state = disk_state_of(disk);
    state.last_change.reset();
    return state;
}

// Records as disks written before journal generations hold them: a full state without its
// generation number, a journal entry under the unbound associated data.
inline std::vector<std::uint8_t> seal_in_older_form(const OpenDisk& disk, std::string_view label,
                                                    std::uint16_t version,
                                                    std::vector<std::uint8_t> plaintext) {
    const crypto::LockedKey key = derive_disk_state_key(*disk.root_key, disk.disk_id);
    const auto blob =
        crypto::aead_seal_committed(key.view(), crypto::content_nonce(plaintext),
                                    crypto::build_sealed_aad(label, version), plaintext);
    return crypto::encode_sealed_blob(version, blob);
}

inline std::vector<std::uint8_t> older_full_state(const OpenDisk& disk) {
    return seal_in_older_form(disk, crypto::labels::kDiskState, 3,
                              encode_disk_state(disk_state_of(disk)));
}

inline std::vector<std::uint8_t> older_journal_entry(const OpenDisk& disk,
                                                     const StateDelta& delta) {
    return seal_in_older_form(disk, crypto::labels::kDiskJournal, 3, encode_state_delta(delta));
}

}  // namespace velmora::core::testing
