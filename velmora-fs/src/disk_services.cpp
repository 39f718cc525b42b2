/*
 * Gives callers that hold an FsState the engine's and the state layer's services on its disk:
 * commits, uploads, snapshots and versions. Most calls pass straight through and add no checks of
 * their own. The differences lie in the errors: state_commit and file_versions turn a CoreError
 * into an FsError, while the sealing and snapshot calls hand the CoreError on as it is.
 */
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/engine/went_offline.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/state/disk_accounting.hpp>

namespace velmora::fs {

bool unpublished_changes(const FsState& fs) {
    return state::has_unpublished_changes(fs.disk);
}

bool auth_revoked(const FsState& fs) {
    return fs.disk.auth_revoked->load();
}

void mark_auth_revoked(FsState& fs) {
    (void)state::mark_auth_revoked(fs.disk);
}

// Sets this disk's own flag and also notes the change with the engine, which is not told which
// disk it was.
void mark_offline(FsState& fs) {
    fs.disk.offline = true;
    engine::note_went_offline();
}

// Takes the outcome of an earlier seal together with the result of storing it, so it comes last,
// after seal_state_for_save and the store.
FsResult<void> state_commit(FsState& fs, const state::SealOutcome& outcome,
                            const state::StoreResult& stored) {
    auto committed = engine::commit_change(fs.disk, outcome, stored);
    if (!committed) return core_failure(std::move(committed.error()));
    return {};
}

Task<std::expected<void, state::CoreError>> follow_stored_state(FsState& fs,
                                                                engine::CommitMode mode) {
    co_return co_await engine::follow_before_commit(fs.disk, mode);
}

std::expected<state::SealOutcome, state::CoreError> seal_state_for_save(FsState& fs,
                                                                        engine::CommitMode mode) {
    return engine::seal_state_and_journal(fs.disk, mode);
}

bool journal_worth_folding(const FsState& fs) {
    return engine::journal_worth_folding(fs.disk);
}

std::string state_kinds_text(const FsState& fs) {
    return state::state_kinds(fs.disk);
}

std::uint64_t used_bytes(const FsState& fs) {
    return state::stored_bytes(fs.disk);
}

engine::UploadContext upload_context(const FsState& fs) {
    return engine::clone_upload_context(fs.disk);
}

// Takes the state as mutable, unlike pending_upload_count, which only counts: asking for a batch
// is not a mere query.
std::vector<Hash> pending_upload_batch(FsState& fs, std::uint64_t max) {
    return state::take_pending_uploads(fs.disk, max);
}

engine::StagedCopyCheck staged_copy_check(const FsState& fs, std::span<const Hash> ids) {
    return engine::StagedCopyCheck(fs.disk, ids);
}

// Takes the placements that drain_upload_pass hands to its batch sink.
void apply_upload_results(FsState& fs, std::vector<state::PlacedChunk> results) {
    state::record_upload_placements(fs.disk, std::move(results));
}

void record_uploaded_chunks(FsState& fs, std::span<const Hash> ids) {
    state::release_inflight_chunks(fs.disk, ids);
}

std::vector<engine::SnapshotSummary> snapshot_records(const FsState& fs) {
    return engine::list_snapshots(fs.disk);
}

std::expected<engine::TakenSnapshot, state::CoreError> snapshot_create_manual(FsState& fs,
                                                                              std::uint64_t at,
                                                                              std::string label) {
    return engine::take_manual_snapshot(fs.disk, std::move(label), at);
}

// Three answers: an error, success with an outcome still to be stored, or success with an empty
// optional, when there is nothing to store.
std::expected<std::optional<state::SealOutcome>, state::CoreError> auto_snapshot_prepare(
    FsState& fs, std::uint64_t at, const state::AutoSnapshotRetention& policy) {
    return engine::prepare_auto_snapshot(fs.disk, at, policy);
}

bool auto_snapshot_wanted(const FsState& fs) {
    return engine::auto_snapshot_wanted(fs.disk);
}

// Answers with the creation time and not the sequence number: if the table equals snapshot 7,
// created at 1000, the result is 1000. A snapshot that cannot be looked up counts as no match, so
// the error is not passed on.
std::optional<std::uint64_t> state_matches_snapshot(const FsState& fs) {
    const auto seq = engine::fat_equals_last_snapshot(fs.disk);
    if (!seq) return std::nullopt;
    const auto snapshot = engine::find_snapshot(fs.disk, *seq);
    if (!snapshot) return std::nullopt;
    return (*snapshot)->created_at;
}

FsResult<std::vector<state::PathVersion>> file_versions(const FsState& fs, std::string_view path) {
    auto versions = state::versions_of_path(fs.disk, path);
    if (!versions) return core_failure(std::move(versions.error()));
    // Moved out of the expected, since returning *versions would copy the whole list.
    return std::move(*versions);
}

}  // namespace velmora::fs
