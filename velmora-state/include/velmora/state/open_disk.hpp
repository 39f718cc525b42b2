#pragma once
// OpenDisk: one disk while it is in use. Its persistent state (disk_state.hpp) unpacked into
// working maps, plus what reading, writing, sealing and publishing need: back ends and
// redundancy, the record store of its sealed state, its root key, its local folders, an
// in-memory plaintext cache, and the counters and flags that decide how the next commit is
// stored (disk_commit.hpp).
//
// Ownership and threads: the engine holds one OpenDisk behind the disk's own mutex, and every
// field is read and written only by that mutex's holder. The shared handles (back ends, record
// store, root key, plain cache, auth_revoked, chunk cache, local state folder) may be copied
// into read plans and upload passes and used outside that mutex; the plain cache has a lock of
// its own and auth_revoked is atomic.
//
// Neither constructor fails; the accessors below fail only where their result says so.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/full_state_due.hpp>
#include <velmora/state/kept_disk_figures.hpp>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/state/placement_table.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/stored_lists.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/types/fixed_width.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

using BackendList = std::vector<std::shared_ptr<storage::StorageBackend>>;

struct OpenDisk {
    explicit OpenDisk(FileTable table) : fat(std::move(table)) {}

    BackendList backends;  // in the order of the disk's catalog entry
    std::uint8_t data_count = 0;
    std::uint8_t parity_count = 0;
    // Where uploads go instead while the disk moves between storages.
    std::optional<storage::UploadTarget> backend_override;
    // The change summary sealed with the next full state.
    std::optional<VersionSummary> last_change;
    FileTable fat;
    std::shared_ptr<storage::BlobStore> record_store;
    PlacementTable placement;
    FilePathMap snapshot_baseline;  // the tree at the newest snapshot
    InodeVersions inode_versions;   // oldest first
    // Paths taken out of the tree while their inode still had versions.
    std::unordered_map<std::string, InodeId> removed_versioned_paths;
    std::unordered_set<Hash> uploads_in_flight;
    FilePathMap change_baseline;  // the tree last_change is computed against
    // The tree of the full state this device last loaded or stored, with the journal it
    // replayed: what its own changes are told apart against when another device stored a
    // newer state meanwhile (stored_state_follow.hpp).
    FilePathMap stored_tree;
    StoredLists stored_lists;  // the trash and restore points of that same state
    DiskId disk_id;
    std::vector<TrashEntry> trash;          // in insertion order
    std::vector<SnapshotRecord> snapshots;  // in insertion order
    std::vector<SizePoint> size_history;    // at most 200, oldest first
    std::vector<Hash> placements_since_seal;
    // The chunks this device placed since the full state it last loaded or stored: the only
    // placements a newer state that lacks them does not take away (stored_state_follow.hpp).
    std::unordered_set<Hash> placed_since_stored;
    std::vector<Hash> chunks_to_unstage;
    std::shared_ptr<const crypto::LockedKey> root_key;
    // Derived from root_key once (attach_root_key), for the seals of state and journal: a
    // derivation at every seal would lock and unlock a fresh page each time.
    std::shared_ptr<const crypto::LockedKey> state_key;
    std::shared_ptr<PlainChunkCache> plain_cache;
    std::shared_ptr<std::atomic<bool>> auth_revoked;
    std::uint64_t next_snapshot_seq = 1;  // never 0
    std::uint64_t journal_counter = 0;    // the next journal entry; 0 after a full state
    // The generation of the stored full state the journal follows; every journal entry is
    // bound to it. 0: a full state written without one, whose entries carry no binding.
    std::uint64_t journal_generation = 0;
    // The journal's first entry does not open under this generation: a timeline a recovery
    // replaced left it (the next full state takes its generation again), or damage. Nothing of
    // the journal was applied, so the next full state removes it before it is put.
    bool journal_unreadable = false;
    std::shared_ptr<const ChunkCache> chunk_cache;  // null until the engine attaches one
    // Where a disk without a chunk cache keeps the chunks whose upload failed: the cache is
    // made there when the first such upload fails and attached, uploading at once still.
    std::optional<ChunkCache> spare_chunk_cache;
    // Why the last upload of written content failed, when it failed for a reason other than
    // being offline or because a storage of the user's own did not answer
    // (StorageRefusal::Unreachable); cleared by the next upload that succeeds.
    std::optional<storage::StorageError> upload_failure;
    std::shared_ptr<const LocalStateDir> local_state;  // null until the engine attaches one
    // The space's table of kept figures, which each stored commit updates; null for a disk
    // opened apart from a space (kept_disk_figures.hpp).
    std::shared_ptr<KeptDiskFigures> kept_figures;
    // content_hash of the sealed full state the journal follows, as loaded or last stored.
    crypto::Digest stored_state_hash{};
    // The record the next journal entry links to (disk_state_sealing.hpp): content_hash of the
    // journal's last entry stored or applied, or stored_state_hash while the journal is empty.
    crypto::Digest journal_tip{};
    // content_hash of each journal entry this device stored since it last read the stored
    // journal (loaded, followed) or stored a full state, oldest first: the journal's last
    // entries, up to journal_counter, while no other device writes over them
    // (disk_loader.hpp).
    std::vector<crypto::Digest> own_journal_entries;
    // The record store's version tag of that state, when it gave one (kept_disk_figures.hpp).
    std::optional<storage::VersionTag> stored_state_tag;
    // content_hash of the state witness that names that state (state_witness.hpp), when the
    // store was found to hold one or took one after it.
    std::optional<crypto::Digest> stored_witness_hash;
    // Content streams of the disk alive (content_stream.hpp), counted by the streams.
    std::shared_ptr<std::atomic<std::uint32_t>> content_streams =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::uint32_t chunk_min = 262144;
    std::uint32_t chunk_avg = 1048576;
    std::uint32_t chunk_max = 4194304;
    std::uint16_t format_version = 3;  // container version of sealed full states
    bool chunk_keys_masked = true;
    FullStateDue full_state_due;  // the next commit stores the whole state
    bool offline = false;         // commits save locally, content is staged in the cache
    // Written content goes to the chunk cache first and read chunks are kept there; false for a
    // spare chunk cache, which only holds what could not be uploaded.
    bool stage_through_cache = true;
    bool local_state_loaded = false;  // the state came from the local "state" file
};

// The state of a disk that was loaded, sealed with `root_key` (taken over). Snapshots with a
// 0 or repeated seq are renumbered by creation time; both baselines are built.
[[nodiscard]] OpenDisk open_disk_handle(crypto::LockedKey root_key, const DiskId& disk_id,
                                        std::shared_ptr<storage::BlobStore> record_store,
                                        BackendList backends, std::uint8_t data_count,
                                        std::uint8_t parity_count, DiskState loaded);

// An empty disk holding only its root folder, keyed with a locked copy of `root_key` (which is
// then released). Its first commit stores a whole state, since there is none to follow yet.
[[nodiscard]] OpenDisk create_disk_handle(crypto::LockedKey root_key, const DiskId& disk_id,
                                          std::shared_ptr<storage::BlobStore> record_store,
                                          BackendList backends, std::uint8_t data_count,
                                          std::uint8_t parity_count);

[[nodiscard]] storage::ChunkerParams chunker_params(const OpenDisk& disk);

// Records the chunk's new entry as placed by this device, for the next journal delta and for
// the follow of a newer stored state.
void place_chunk_here(OpenDisk& disk, const Hash& id, storage::PlacementEntry entry);
// Whether the chunk's entry came from a stored state rather than from this device since.
[[nodiscard]] bool placed_elsewhere(const OpenDisk& disk, const Hash& id);

// A copy of the chunk's placement entry; none while the chunk is unplaced.
[[nodiscard]] std::optional<storage::PlacementEntry> placement_copy(const OpenDisk& disk,
                                                                    const Hash& chunk);

// The low 64 bits of the path's inode number; Fat when the path does not resolve.
[[nodiscard]] std::expected<std::uint64_t, CoreError> lookup_inode_number(const OpenDisk& disk,
                                                                          std::string_view path);
// The path with every name spelled as the table stores it ("/" first); Fat as above.
[[nodiscard]] std::expected<std::string, CoreError> fat_dir_entry(const OpenDisk& disk,
                                                                  std::string_view path);
[[nodiscard]] std::vector<TrashEntry> trash_entries_clone(const OpenDisk& disk);
// Bytes of the files under the trash entry's inode; 0 when no entry has that id.
[[nodiscard]] std::uint64_t trash_entry_size(const OpenDisk& disk, u128 trash_id);
// Whether the local state folder holds "state" or "unpublished"; false without a folder.
[[nodiscard]] bool has_unpublished_changes(const OpenDisk& disk);
void clear_cache_if_any(const OpenDisk& disk);
// Sets auth_revoked and answers the shared flag.
std::shared_ptr<std::atomic<bool>> mark_auth_revoked(OpenDisk& disk);
// A locked copy of the space's master key, as disk constructors take it.
[[nodiscard]] crypto::LockedKey space_master_key(const crypto::LockedKey& master_key);

}  // namespace velmora::state
