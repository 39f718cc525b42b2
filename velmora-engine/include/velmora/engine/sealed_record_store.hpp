#pragma once
// Writing a sealed disk state to its record store, and the whole commit of a disk around it.
//
// store_sealed_record writes a journal delta with put. A full state it writes with put (or
// put_checkpoint for a save point), then asks the store for the state's version tag (kept in
// the answer) and removes the journal entries it supersedes. On a store that gives no tags
// (BlobStore::gives_version_tags) the disk's state witness (state/state_witness.hpp) is removed
// before the state is written and the outcome's witness of the new state put after the journal
// is removed (its hash kept in the answer when the put succeeds). A failed removal of the
// journal is not reported: the entries left behind belong to an older generation and no longer
// open (disk_state_sealing.hpp), and the next full state tries the removal again; nor is a
// failed put of the witness, which only leaves the state to be read in its place. A failed
// removal of the witness fails the write before the state is touched. A full state whose disk
// could not open the journal's first entry (FullStateWrite::journal_first) removes the journal
// before anything else, and that removal failing fails the write: such entries may belong to a
// timeline a recovery replaced, whose generation this state takes again. Offline answers Offline;
// any other storage error Failed with its text. It never retries and leaves the outcome
// unchanged; nothing to store answers Stored at once.
//
// block_on_store_sealed_record is the same store for callers outside any task runtime: it runs
// on a private io_context on the calling thread, which sleeps while the store waits and wakes
// for each of its completions.
//
// make_puts_durable asks every back end of a disk to make what was put on it durable
// (StorageBackend::make_puts_durable), stopping at the first failure: a state is stored only
// after the fragments it may name.
//
// make_puts_durable_if_kept_locally is that barrier for a disk that is offline with a local
// state folder, and success at once for any other: such a disk's whole-state seal keeps the
// state in that folder (disk_commit.hpp), a state that names the fragments put so far and that
// the next opening trusts, letting go of their staged copies.
//
// store_sealed_record_durably is that barrier over the disk's back ends, then
// store_sealed_record: the store every state written outside a commit takes (a publication, a
// snapshot, a release, a format conversion). A failed barrier stores nothing and answers as a
// failed store, with its error.
//
// commit_disk_state seals (disk_commit.hpp), makes the disk's puts durable, stores and records
// the answer, all inside the calling task; a failed barrier stores nothing and leaves a full
// state due, since the seal took what the next delta would have carried. A disk whose seal keeps
// the state locally (make_puts_durable_if_kept_locally) has its barrier before the seal instead,
// and a failure of that one seals nothing. A full state stored over a release that another
// device stored after this one's follow (overtaken_releases.hpp) is followed and stored once more
// at once, so that the stored state leaves what the release took away and the copies this device
// holds of it are uploaded anew; it costs one read of the release record after each full state
// of a disk that follows a stored state. The caller holds the disk's lock throughout, and the
// outcome stays alive until the store has answered. save_disk_state is its full-state form, the
// one every save outside the mount's periodic tick uses.

#include <expected>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/seal_outcome.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<state::StoreResult> store_sealed_record(const state::SealOutcome& outcome);

// Never call it from a thread that runs a task runtime: that runtime would stall meanwhile.
[[nodiscard]] state::StoreResult block_on_store_sealed_record(const state::SealOutcome& outcome);

[[nodiscard]] Task<storage::Result<void>> make_puts_durable(state::BackendList backends);

[[nodiscard]] Task<storage::Result<void>> make_puts_durable_if_kept_locally(
    const state::OpenDisk& disk);

[[nodiscard]] Task<state::StoreResult> store_sealed_record_durably(
    state::BackendList backends, const state::SealOutcome& outcome);

// Success when nothing had to be stored or the outcome was stored or kept locally; the error
// of commit_change otherwise.
[[nodiscard]] Task<std::expected<void, state::CoreError>> commit_disk_state(state::OpenDisk& disk,
                                                                            CommitMode mode);

// commit_disk_state with FullState: the whole state (never a journal delta) when anything is
// pending, nothing otherwise.
[[nodiscard]] Task<std::expected<void, state::CoreError>> save_disk_state(state::OpenDisk& disk);

}  // namespace velmora::engine
