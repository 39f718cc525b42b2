/*
 * Builds summary figures and a stored-state stamp from an open disk and caches them per disk id,
 * so they can be looked up without the open disk. Commits overwrite the entry and advance its
 * version, whereas loaded figures are accepted only if that version has not moved. Every access to
 * the map takes the same mutex, and lookups return copies.
 */
#include <velmora/state/disk_accounting.hpp>
#include <velmora/state/kept_disk_figures.hpp>
#include <velmora/state/open_disk.hpp>

namespace velmora::state {

DiskFigures disk_figures(const OpenDisk& disk) {
    const TreeStats stats = disk.fat.tree_stats();
    return DiskFigures{.files = stats.files,
                       .folders = stats.folders,
                       .logical_bytes = stats.bytes,
                       .chunks = disk.placement.size(),
                       .stored_bytes = stored_bytes(disk),
                       .data_count = disk.data_count,
                       .parity_count = disk.parity_count,
                       .format_version = disk.format_version,
                       .size_history = disk.size_history};
}

StoredStateStamp stored_state_stamp(const OpenDisk& disk) {
    return StoredStateStamp{.state_hash = disk.stored_state_hash,
                            .journal_counter = disk.journal_counter,
                            .state_tag = disk.stored_state_tag,
                            .witness_hash = disk.stored_witness_hash};
}

void keep_committed_figures(const OpenDisk& disk) {
    // The cache is optional; a disk without one skips the work of computing figures.
    if (!disk.kept_figures) return;
    disk.kept_figures->keep_committed(disk.disk_id, KeptFigures{.figures = disk_figures(disk),
                                                                .stamp = stored_state_stamp(disk)});
}

std::optional<KeptFigures> KeptDiskFigures::find(const DiskId& disk) const {
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(disk);
    if (found == entries_.end()) return std::nullopt;
    return found->second.kept;
}

// Read this before starting a load and hand the result to keep_loaded. A disk with no entry
// reports 0.
std::uint64_t KeptDiskFigures::version(const DiskId& disk) const {
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(disk);
    return found == entries_.end() ? 0 : found->second.version;
}

void KeptDiskFigures::keep_committed(const DiskId& disk, KeptFigures kept) {
    const std::scoped_lock lock(mutex_);
    Entry& entry = entries_[disk];
    entry.kept = std::move(kept);
    ++entry.version;
}

// Stops a slow load from overwriting a newer commit. If a loader reads version 3 and a commit then
// moves it to 4, the loaded figures are dropped. Accepting a load leaves the version unchanged,
// since only commits count.
void KeptDiskFigures::keep_loaded(const DiskId& disk, KeptFigures kept, std::uint64_t version) {
    const std::scoped_lock lock(mutex_);
    Entry& entry = entries_[disk];
    if (entry.version == version) entry.kept = std::move(kept);
}

void KeptDiskFigures::keep_state_tag(const DiskId& disk, const StoredStateStamp& stamp,
                                     storage::VersionTag tag) {
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(disk);
    if (found == entries_.end()) return;
    StoredStateStamp& kept = found->second.kept.stamp;
    // The tag is attached only if the entry still describes the same state hash and journal
    // counter. Otherwise a commit made in the meantime would end up paired with a tag belonging to
    // another state.
    if (kept.state_hash == stamp.state_hash && kept.journal_counter == stamp.journal_counter)
        kept.state_tag = tag;
}

}  // namespace velmora::state
