#pragma once
// Committing a disk's state: sealing either a journal delta of the pending changes or the
// whole state, and, once the record store has answered, recording the outcome on the disk.
// The engine runs seal_state_and_journal, store_sealed_record and commit_change in one go
// under the disk's lock (commit_disk_state, sealed_record_store.hpp).
//
// A journal delta is sealed at most 64 times in a row: after the entry with seq 63 is stored
// the next commit is a full state. Whenever the store did not take what was sealed (offline or
// failed) the next commit is a full state too, since the seal consumed the pending changes
// that a delta would carry. A reason for a full state given between a full state's seal and its
// commit (the drive stores with its lock released) is not in that state and stays due. A store
// that did not take the state falls back to the disk's local state folder; a disk without one
// gets an error instead, so no commit succeeds while its changes are kept nowhere but in memory.
// Both set `offline` and the went-offline flag.
//
// Modes of seal_state_and_journal: Save a delta, or the full state when one is due or the disk
// is offline, or nothing when nothing is pending; FullState the full state; SavePoint the full
// state as a save point (written as a checkpoint, recorded in the size history, moving the
// change baseline) when the tree changed since the change baseline. A full state is sealed only
// when something differs from what the store holds.

#include <cstdint>
#include <expected>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/seal_outcome.hpp>

namespace velmora::engine {

inline constexpr std::uint64_t kMaxJournalDeltas = 64;

enum class CommitMode : std::uint8_t { Save = 0, FullState = 1, SavePoint = 2 };

// Whether an idle moment is the time to fold the journal into a whole state, so that no later
// commit pays for it: it holds more entries than one read of a journal takes
// (kJournalReadsInFlight, disk_loader.hpp), no whole state is due already (the next commit stores
// one anyway; a failed store leaves one due) and the disk is not offline.
[[nodiscard]] bool journal_worth_folding(const state::OpenDisk& disk);

// Whether a commit in `mode` seals the whole state rather than a journal delta.
[[nodiscard]] bool commit_seals_full_state(const state::OpenDisk& disk, CommitMode mode);

// Whether a whole-state seal keeps the state in the disk's local state folder rather than
// handing it to the store: the disk is offline and has such a folder.
[[nodiscard]] bool seals_state_locally(const state::OpenDisk& disk);

// Fails only when a full state was due while offline and saving it locally failed.
[[nodiscard]] std::expected<state::SealOutcome, state::CoreError> seal_state_and_journal(
    state::OpenDisk& disk, CommitMode mode);

[[nodiscard]] std::expected<state::SealOutcome, state::CoreError> seal_full_state(
    state::OpenDisk& disk, bool save_point_wish);

// The whole state sealed for the store as the next journal generation, `tree` being the tree
// index of its file table; the pending changes it carries are cleared, so a caller whose store
// then fails must set full_state_due.
[[nodiscard]] state::FullStateWrite seal_full_state_write(state::OpenDisk& disk,
                                                          state::FilePathMap tree, bool save_point);

// Records a stored outcome, or falls back to the local state folder. Fails with Storage
// (offline) or Serialization (the store's text) when the disk has no local folder, or with the
// error of the local save.
[[nodiscard]] std::expected<void, state::CoreError> commit_change(state::OpenDisk& disk,
                                                                  const state::SealOutcome& outcome,
                                                                  const state::StoreResult& result);

}  // namespace velmora::engine
