#include <unordered_map>
#include <velmora/core/change_summary.hpp>
#include <velmora/core/delta_replay.hpp>
#include <velmora/core/disk_commit.hpp>
#include <velmora/core/disk_object_keys.hpp>
#include <velmora/core/disk_state_sealing.hpp>
#include <velmora/core/local_state_save.hpp>
#include <velmora/core/size_history.hpp>
#include <velmora/core/utc_time.hpp>
#include <velmora/core/went_offline.hpp>

namespace velmora::core {

namespace {

bool has_pending_delta(const OpenDisk& disk) {
    return !disk.fat.pending_nodes().empty() || !disk.fat.pending_inodes().empty() ||
           !disk.placements_since_seal.empty();
}

// Whether the in-memory state holds anything the stored state and journal lack.
bool has_anything_pending(const OpenDisk& disk) {
    return disk.full_state_due || has_pending_delta(disk);
}

SealOutcome seal_delta(OpenDisk& disk) {
    StateDelta delta{.fat = take_fat_delta(disk.fat), .placement_added = {}, .trash = disk.trash};
    for (const Hash& id : disk.placements_since_seal) {
        if (const auto entry = disk.placement.find(id); entry != disk.placement.end()) {
            delta.placement_added.emplace_back(id, entry->second);
        }
    }
    disk.placements_since_seal.clear();
    return JournalDeltaWrite{.key = journal_object_key(disk.disk_id, disk.journal_counter),
                             .bytes = seal_journal_delta(disk, delta),
                             .seq = disk.journal_counter,
                             .store = disk.record_store,
                             .releases = disk.chunks_to_unstage};
}

const std::vector<Hash>& releases_of(const SealOutcome& outcome) {
    if (const auto* delta = std::get_if<JournalDeltaWrite>(&outcome)) return delta->releases;
    return std::get<FullStateWrite>(outcome).releases;
}

// Lets go of the staged copies the stored write covers. Chunks placed while the store ran are
// in no stored record yet: their copies stay, queued for the next commit.
void unstage_placed_chunks(OpenDisk& disk, const std::vector<Hash>& released) {
    std::unordered_map<Hash, std::size_t> covered;
    for (const Hash& id : released) ++covered[id];
    std::erase_if(disk.chunks_to_unstage, [&](const Hash& id) {
        const auto found = covered.find(id);
        if (found == covered.end() || found->second == 0) return false;
        --found->second;
        return true;
    });
    if (!disk.chunk_cache) return;
    for (const Hash& id : released) {
        unmark_staged(*disk.chunk_cache, id);
        if (!is_pinned(*disk.chunk_cache, id)) drop_staged_copy(*disk.chunk_cache, id);
    }
}

// The store did not take what was sealed: what the seal consumed now reaches the storages only
// with a full state, and meanwhile only the local folder keeps it.
std::expected<void, CoreError> keep_unstored(OpenDisk& disk, const StoreResult& result) {
    disk.full_state_due = true;
    const bool unreachable = result.kind == StoreResult::Kind::Offline;
    if (unreachable || disk.local_state) {
        disk.offline = true;
        note_went_offline();
    }
    if (!disk.local_state) {
        if (unreachable) return std::unexpected(CoreError::from_storage(result.error));
        return std::unexpected(CoreError::serialization(result.error.message()));
    }
    auto saved = save_state_locally(disk, false);
    if (saved) clear_fat_pending(disk.fat);
    return saved;
}

void record_stored_delta(OpenDisk& disk, const JournalDeltaWrite& delta) {
    disk.journal_counter = delta.seq + 1;
    if (disk.journal_counter >= kMaxJournalDeltas) disk.full_state_due = true;
    if (disk.local_state) mark_unpublished(*disk.local_state);
}

void record_stored_full_state(OpenDisk& disk, const FullStateWrite& full) {
    if (full.save_point) {
        if (full.auto_point) record_size_point(disk, unix_seconds_now(), 0, "auto", "");
        disk.change_baseline = full.tree;
    }
    disk.full_state_due = false;
    disk.journal_counter = 0;
    disk.journal_generation = full.generation;
    if (full.published) {
        if (disk.local_state) clear_local_state(*disk.local_state);
        disk.local_state_loaded = false;
    } else if (disk.local_state) {
        mark_unpublished(*disk.local_state);
    }
}

}  // namespace

std::expected<SealOutcome, CoreError> seal_state_and_journal(OpenDisk& disk, CommitMode mode) {
    if (mode != CommitMode::Save) return seal_full_state(disk, mode == CommitMode::SavePoint);
    if (disk.full_state_due || disk.offline) return seal_full_state(disk, false);
    if (!has_pending_delta(disk)) return NothingToStore{};
    return seal_delta(disk);
}

std::expected<SealOutcome, CoreError> seal_full_state(OpenDisk& disk, bool save_point_wish) {
    FilePathMap tree = fat_file_paths(disk.fat);
    VersionSummary summary = diff_file_tables(disk.change_baseline, tree);
    const bool save_point = save_point_wish && !summary_is_empty(summary);
    const bool pending = has_anything_pending(disk);
    if (disk.journal_counter == 0 && !pending && !save_point) return NothingToStore{};
    disk.last_change = std::move(summary);
    if (disk.offline && disk.local_state) {
        auto saved = save_state_locally(disk, !pending);
        if (!saved) return std::unexpected(saved.error());
        // The pending sets are folded into the local state; only a full state carries them on.
        if (pending) disk.full_state_due = true;
        clear_fat_pending(disk.fat);
        return NothingToStore{};
    }
    return seal_full_state_write(disk, std::move(tree), save_point);
}

FullStateWrite seal_full_state_write(OpenDisk& disk, FilePathMap tree, bool save_point) {
    FullStateWrite full{.key = state_object_key(disk.disk_id),
                        .bytes = seal_disk_state(disk),
                        .journal_prefix = journal_prefix(disk.disk_id),
                        .tree = std::move(tree),
                        .generation = disk.journal_generation + 1,
                        .save_point = save_point,
                        .auto_point = true,
                        .published = false,
                        .store = disk.record_store,
                        .releases = disk.chunks_to_unstage};
    clear_fat_pending(disk.fat);
    disk.placements_since_seal.clear();
    return full;
}

std::expected<void, CoreError> commit_change(OpenDisk& disk, const SealOutcome& outcome,
                                             const StoreResult& result) {
    if (std::holds_alternative<NothingToStore>(outcome)) return {};
    if (result.kind != StoreResult::Kind::Stored) return keep_unstored(disk, result);
    unstage_placed_chunks(disk, releases_of(outcome));
    if (const auto* delta = std::get_if<JournalDeltaWrite>(&outcome)) {
        record_stored_delta(disk, *delta);
    } else {
        record_stored_full_state(disk, std::get<FullStateWrite>(outcome));
    }
    return {};
}

}  // namespace velmora::core
