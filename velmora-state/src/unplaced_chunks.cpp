/*
 * Finds chunks that files of the tree use but that have no placement, and drops the files that can
 * no longer be completed. A chunk is lost when it is neither placed nor held in the chunk cache.
 * Dropping unlinks every file with a lost chunk, remembers its path for the version history and
 * marks the full state as due.
 */
#include <algorithm>
#include <unordered_set>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/tree_files.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::state {

namespace {

bool has_chunk_in(const FileNode& node, const std::unordered_set<Hash>& chunks) {
    return std::ranges::any_of(node.chunks,
                               [&](const auto& ref) { return chunks.contains(ref.id); });
}

std::unordered_set<Hash> lost_chunks(const OpenDisk& disk) {
    std::unordered_set<Hash> lost;
    for (const Hash& id : collect_unplaced_chunks(disk)) {
        // With no cache at all, every unplaced chunk is lost.
        if (!disk.chunk_cache || !cache_contains(*disk.chunk_cache, id)) {
            lost.insert(id);
        }
    }
    return lost;
}

}  // namespace

std::vector<Hash> collect_unplaced_chunks(const OpenDisk& disk) {
    std::vector<Hash> unplaced;
    for (const storage::ChunkRef& ref : collect_unplaced_chunk_refs(disk)) {
        unplaced.push_back(ref.id);
    }
    return unplaced;
}

std::vector<storage::ChunkRef> collect_unplaced_chunk_refs(const OpenDisk& disk) {
    std::vector<storage::ChunkRef> unplaced;
    std::unordered_set<Hash> seen;
    for (const TreeFile& file : tree_files_by_path(disk.fat)) {
        for (const storage::ChunkRef& ref : file.node->chunks) {
            // A chunk shared by two files is listed once, where the first file by path uses it.
            // Placed chunks never enter `seen`, as the first test stops them.
            if (!disk.placement.contains(ref.id) && seen.insert(ref.id).second) {
                unplaced.push_back(ref);
            }
        }
    }
    return unplaced;
}

std::uint64_t unplaced_chunk_count(const OpenDisk& disk) {
    return collect_unplaced_chunks(disk).size();
}

std::expected<DropReport, CoreError> drop_unrecoverable_files(OpenDisk& disk) {
    const std::unordered_set<Hash> lost = lost_chunks(disk);
    DropReport report{.removed_paths = {}, .lost_chunks = lost.size()};
    // With nothing lost the disk stays untouched, and `full_state_due` keeps its value.
    if (lost.empty()) {
        return report;
    }
    // Paths are gathered before the first unlink, so the tree does not change under the listing
    // being read.
    for (const TreeFile& file : tree_files_by_path(disk.fat)) {
        if (has_chunk_in(*file.node, lost)) {
            report.removed_paths.push_back(file.path);
        }
    }
    for (const std::string& path : report.removed_paths) {
        // Resolved before the unlink, because the path is gone afterwards and remembering it needs
        // the inode.
        const auto inode = disk.fat.fat_resolve_path(path);
        if (!inode) {
            return std::unexpected(CoreError::from_fat(inode.error()));
        }
        if (auto unlinked = disk.fat.fat_unlink_path(path); !unlinked) {
            return std::unexpected(CoreError::from_fat(unlinked.error()));
        }
        remember_versioned_path(disk, path, *inode);
    }
    disk.full_state_due = true;
    return report;
}

}  // namespace velmora::state
