#pragma once
// The saves of a mounted disk's state, shared by its worker, the unmount sequence and the
// deferred unmount: the state save, the automatic snapshot, the finalise step and the
// checkpoint save, each after staging every closed file. Each takes the save lock, then the fs
// lock; the fs lock is released while the sealed state is stored (through the mount runtime) and
// taken again to commit the store's answer. Before a sealed state is stored, every back end of
// the disk makes the fragments put so far durable (StorageBackend::make_puts_durable), so a
// stored state never names a fragment a power loss could take; a back end that fails it fails
// the save as a failed store does. A disk offline with a local state folder keeps its seal
// there instead of storing it: its barrier runs before the seal, with the fs lock held, and a
// failed one fails the save before anything is sealed. Once the lock is taken again after a
// whole state was stored, and before the answer is committed, the save looks for a release
// another device stored meanwhile (engine/overtaken_releases.hpp); when its store went over one,
// a full save follows at once, under the same locks. Failures are written as always-written
// trace lines; the save answers its failure's text, and the next save tries again.

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/shared_fs.hpp>
#include <velmora/mount/snapshot_policy.hpp>
#include <velmora/state/seal_outcome.hpp>

namespace velmora::mount {

enum class SaveMode : std::uint8_t {
    Journal = 0,    // a journal delta unless a full state is due; nothing when nothing changed
    FullState = 1,  // the whole state
};

// What a save or a snapshot does first, with the fs lock held through `lock`: every closed file
// staged, a batch of closed files in flight waited for (the lock released meanwhile), the files
// still waiting staged here, and so are those their programs closed before the drive's close of
// them came; those that fail keep waiting for the next save.
void stage_closed_files(SharedFs& fs, std::unique_lock<std::mutex>& lock);

// Empty when the state was stored, kept in the local state folder, or had nothing to store.
using SaveResult = std::expected<void, std::string>;

// Commits the store's answer to what was sealed (fs::state_commit), with the fs lock held again
// after the store. A store that did not take it, on a disk with a local state folder, has the
// state kept there, naming what was placed while the store ran: the disk's puts are made durable
// first, and a failed barrier keeps nothing and leaves a full state due, its error the answer.
[[nodiscard]] fs::FsResult<void> commit_store_answer(fs::FsState& state,
                                                     const state::SealOutcome& sealed,
                                                     const state::StoreResult& stored);

SaveResult save_state(SharedFs& fs, std::mutex& save_lock, SaveMode mode);

// An automatic snapshot with the policy's limits, when one is due; a tree that an existing
// snapshot already holds costs no read of the stored state.
void auto_snapshot(SharedFs& fs, std::mutex& save_lock, std::uint64_t now,
                   const SnapshotPolicy& policy);

// The sweep of what nothing references any more (fs_deferred_finalize), under the save lock and
// the fs lock: the whole state it stores never meets a save sealed before it and stored after.
void release_unreferenced_locked(SharedFs& fs, std::mutex& save_lock);

// The last step of a disk's session: with an enabled policy an automatic snapshot and, when
// nothing is left to upload, release_unreferenced_locked; then a full save. `skip` does nothing
// at all.
void finalize_step(SharedFs& fs, std::mutex& save_lock, std::atomic<bool>& dirty,
                   const SnapshotPolicy& policy, bool skip, bool leftover);

// The checkpoint save of a deferred unmount, on a blocking thread.
void periodic_save(const SnapshotPolicy& policy, SharedFs& fs, std::mutex& save_lock,
                   std::atomic<bool>& dirty);

}  // namespace velmora::mount
