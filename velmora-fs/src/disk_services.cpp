#include <velmora/core/disk_accounting.hpp>
#include <velmora/core/went_offline.hpp>
#include <velmora/fs/disk_services.hpp>

namespace velmora::fs {

bool unpublished_changes(const FsState& fs) {
    return core::has_unpublished_changes(fs.disk);
}

bool auth_revoked(const FsState& fs) {
    return fs.disk.auth_revoked->load();
}

void mark_auth_revoked(FsState& fs) {
    (void)core::mark_auth_revoked(fs.disk);
}

void mark_offline(FsState& fs) {
    fs.disk.offline = true;
    core::note_went_offline();
}

FsResult<void> state_commit(FsState& fs, const core::SealOutcome& outcome,
                            const core::StoreResult& stored) {
    auto committed = core::commit_change(fs.disk, outcome, stored);
    if (!committed) return core_failure(std::move(committed.error()));
    return {};
}

std::expected<core::SealOutcome, core::CoreError> seal_state_for_save(FsState& fs,
                                                                      core::CommitMode mode) {
    return core::seal_state_and_journal(fs.disk, mode);
}

std::string state_kinds_text(const FsState& fs) {
    return core::state_kinds(fs.disk);
}

std::uint64_t used_bytes(const FsState& fs) {
    return core::stored_bytes(fs.disk);
}

core::UploadContext upload_context(const FsState& fs) {
    return core::clone_upload_context(fs.disk);
}

std::vector<Hash> pending_upload_batch(FsState& fs, std::uint64_t max) {
    return core::take_pending_uploads(fs.disk, max);
}

void apply_upload_results(FsState& fs, std::vector<core::PlacedChunk> results) {
    core::record_upload_placements(fs.disk, std::move(results));
}

void record_uploaded_chunks(FsState& fs, std::span<const Hash> ids) {
    core::release_inflight_chunks(fs.disk, ids);
}

std::vector<core::SnapshotSummary> snapshot_records(const FsState& fs) {
    return core::list_snapshots(fs.disk);
}

std::expected<core::TakenSnapshot, core::CoreError> snapshot_create_manual(FsState& fs,
                                                                           std::uint64_t at,
                                                                           std::string label) {
    return core::take_manual_snapshot(fs.disk, std::move(label), at);
}

std::expected<std::optional<core::SealOutcome>, core::CoreError> auto_snapshot_prepare(
    FsState& fs, std::uint64_t at, const core::AutoSnapshotRetention& policy) {
    return core::prepare_auto_snapshot(fs.disk, at, policy);
}

std::optional<std::uint64_t> state_matches_snapshot(const FsState& fs) {
    const auto seq = core::fat_equals_last_snapshot(fs.disk);
    if (!seq) return std::nullopt;
    const auto snapshot = core::find_snapshot(fs.disk, *seq);
    if (!snapshot) return std::nullopt;
    return (*snapshot)->created_at;
}

FsResult<std::vector<core::PathVersion>> file_versions(const FsState& fs, std::string_view path) {
    auto versions = core::versions_of_path(fs.disk, path);
    if (!versions) return core_failure(std::move(versions.error()));
    return std::move(*versions);
}

}  // namespace velmora::fs
