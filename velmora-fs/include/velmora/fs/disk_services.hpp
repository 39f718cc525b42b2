#pragma once
// The disk engine's services as the mount and the commands reach them through the FsState: the
// unpublished and offline marks, the seal and commit of a save, the upload bookkeeping of the
// drain, snapshots and the kept versions of a path. Each hands its arguments to the engine
// unchanged and its answer back, an engine failure as Core where the answer is an FsResult.
//
// Under the FsState lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/staged_copy_check.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/state/seal_outcome.hpp>
#include <velmora/state/snapshot_thinning.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// Whether the local state folder holds a "state" file or an "unpublished" marker.
[[nodiscard]] bool unpublished_changes(const FsState& fs);
[[nodiscard]] bool auth_revoked(const FsState& fs);
void mark_auth_revoked(FsState& fs);
// Sets the disk's offline flag and the process-wide went-offline flag.
void mark_offline(FsState& fs);

// Records the store's answer to a sealed save.
[[nodiscard]] FsResult<void> state_commit(FsState& fs, const state::SealOutcome& outcome,
                                          const state::StoreResult& stored);
// Before a save in `mode` seals the whole state, takes in what another device of the disk
// stored meanwhile (stored_state_follow.hpp). It reads the record store: awaited under the lock.
[[nodiscard]] Task<std::expected<void, state::CoreError>> follow_stored_state(
    FsState& fs, engine::CommitMode mode);
// What a save has to store: the whole state or a journal delta, as the mode says.
[[nodiscard]] std::expected<state::SealOutcome, state::CoreError> seal_state_for_save(
    FsState& fs, engine::CommitMode mode);
[[nodiscard]] bool journal_worth_folding(const FsState& fs);
[[nodiscard]] std::string state_kinds_text(const FsState& fs);
[[nodiscard]] std::uint64_t used_bytes(const FsState& fs);

[[nodiscard]] engine::UploadContext upload_context(const FsState& fs);
// Up to `max` chunks without placement and not in flight, now marked in flight.
[[nodiscard]] std::vector<Hash> pending_upload_batch(FsState& fs, std::uint64_t max);
// What tells, once the lock is released, whether the batch's staged copies open as their chunks.
[[nodiscard]] engine::StagedCopyCheck staged_copy_check(const FsState& fs,
                                                        std::span<const Hash> ids);
void apply_upload_results(FsState& fs, std::vector<state::PlacedChunk> results);
// Ends the flight of the chunks, so a later pass takes those still without placement.
void record_uploaded_chunks(FsState& fs, std::span<const Hash> ids);

[[nodiscard]] std::vector<engine::SnapshotSummary> snapshot_records(const FsState& fs);
[[nodiscard]] std::expected<engine::TakenSnapshot, state::CoreError> snapshot_create_manual(
    FsState& fs, std::uint64_t at, std::string label);
[[nodiscard]] std::expected<std::optional<state::SealOutcome>, state::CoreError>
auto_snapshot_prepare(FsState& fs, std::uint64_t at, const state::AutoSnapshotRetention& policy);
[[nodiscard]] bool auto_snapshot_wanted(const FsState& fs);
// The creation time of the newest snapshot whose tree equals the live one.
[[nodiscard]] std::optional<std::uint64_t> state_matches_snapshot(const FsState& fs);

[[nodiscard]] FsResult<std::vector<state::PathVersion>> file_versions(const FsState& fs,
                                                                      std::string_view path);

}  // namespace velmora::fs
