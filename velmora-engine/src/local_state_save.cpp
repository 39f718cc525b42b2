/*
 * Saves an open disk's state, sealed, in its local folder and loads it back from there. Saving
 * either writes the state or, when the folder has nothing left to protect, clears it. Loading sets
 * local_state_loaded, which from then on keeps save_state_locally from clearing the folder. A disk
 * without a local folder passes through both as a success.
 */
#include <velmora/engine/local_state_save.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::engine {

std::expected<void, state::CoreError> save_state_locally(state::OpenDisk& disk,
                                                         bool nothing_pending) {
    if (!disk.local_state) return {};
    // A single unplaced chunk is enough to keep the folder, even when the caller has nothing
    // pending.
    if (nothing_pending && !disk.local_state_loaded && collect_unplaced_chunks(disk).empty()) {
        state::clear_local_state(*disk.local_state);
        state::keep_committed_figures(disk);
        return {};
    }
    if (const std::error_code error =
            state::write_state_file(*disk.local_state, state::seal_disk_state(disk))) {
        return std::unexpected(
            state::CoreError::other("stato locale non salvato: " + error.message()));
    }
    state::keep_committed_figures(disk);
    return {};
}

std::expected<void, state::CoreError> load_disk_state(state::OpenDisk& disk) {
    if (!disk.local_state) return {};
    const auto bytes = state::read_state_file(*disk.local_state);
    // With no bytes to read, the disk keeps the state it already has and the call succeeds.
    if (!bytes) return {};
    const auto opened = state::open_sealed_state(*bytes, *disk.state_key);
    if (!opened) return std::unexpected(opened.error());
    auto body = state::decode_full_state(opened->plaintext, opened->version);
    if (!body) return std::unexpected(body.error());
    // Opening and decoding are both done before the first assignment, so a file that fails either
    // leaves the disk unchanged.
    state::DiskState& state = body->state;
    disk.format_version = opened->version;
    disk.fat = state::fat_from_stored(std::move(state.fat));
    disk.placement = std::move(state.placement);
    disk.trash = std::move(state.trash);
    disk.snapshots = std::move(state.snapshots);
    disk.next_snapshot_seq = state.next_snapshot_seq;
    disk.size_history = std::move(state.size_history);
    disk.inode_versions = std::move(state.inode_versions);
    disk.chunk_keys_masked = state.chunk_keys_masked;
    // The baseline is taken from the tree just installed, so it must follow the assignment of
    // disk.fat.
    disk.change_baseline = state::fat_file_paths(disk.fat);
    disk.local_state_loaded = true;
    disk.full_state_due = true;
    return {};
}

}  // namespace velmora::engine
