#pragma once
// Publication ("sync"): brings a disk's local changes to its storages as a restorable point.
// Every chunk that the live tree refers to without a placement (unplaced_chunks.hpp) is read
// from the chunk cache, checked to open as that chunk under the disk's keys, spread as
// fragments over the disk's back ends (those of a pending move instead, while there is one;
// fragment_transfer.hpp) and recorded in the placement map, in the unplaced list's order. Then
// a snapshot record of the tree, summarised against the tree of the previous snapshot, and a
// size point (titled with the label for kind "manual") are added, and the whole state is sealed
// as a published save point.
//
// prepare_publication does all of that and hands back the sealed write without storing it, for
// a caller that stores it once the file-system lock is released; publish_changes also stores
// it and records the store's answer (sealed_record_store.hpp, disk_commit.hpp).
//
// Failures; nothing is stored, and the chunks placed before the failure keep their placements
// in memory, so the next stored state carries them:
// - the disk is offline: Serialization "publish richiede una connessione", before any change;
// - a chunk is taken by a running upload pass: CopyInProgress;
// - a chunk has no cached copy, or the disk no chunk cache: StagedCopyMissing;
// - a cached copy does not open: StagedCopyDamaged, the copy left as it is;
// - no back end to upload to, or an upload failed: Storage with that error; fragments already
//   written for the chunk stay on the storages, referenced by nothing.
//
// Chunks are published one after another; the fragments of one chunk upload at once.
//
// Both run inside the caller's task, which holds the disk's lock throughout; the uploads run as
// concurrent operations of that task's executor.

#include <cstdint>
#include <expected>
#include <string>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/seal_outcome.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// `kind` is the size point's kind ("manual" for a user's snapshot, "sync" otherwise);
// `created_at` the snapshot's time in Unix seconds.
[[nodiscard]] Task<std::expected<state::FullStateWrite, state::CoreError>> prepare_publication(
    state::OpenDisk& disk, std::string label, std::string kind, std::uint64_t created_at);

// Success also when the store could not be reached and the state was kept locally instead
// (commit_change).
[[nodiscard]] Task<std::expected<void, state::CoreError>> publish_changes(state::OpenDisk& disk,
                                                                          std::string label,
                                                                          std::string kind,
                                                                          std::uint64_t created_at);

}  // namespace velmora::engine
