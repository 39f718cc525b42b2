/*
 * Takes chosen entries out of a disk's trash, releases the data they alone held, and turns the
 * engine's report into the record for the page.
 */
#include "released_data.hpp"

#include <vector>
#include <velmora/state/file_versions.hpp>

namespace velmora::commands {

GcReport gc_report_record(const engine::GcReport& released) {
    return {.chunks_removed = released.chunks_removed,
            .fragments_removed = released.fragments_removed,
            .bytes_freed = released.bytes_freed,
            .nodes_removed = released.nodes_removed};
}

Task<std::expected<GcReport, std::string>> purge_trash_entries(
    state::OpenDisk& disk, std::function<bool(const state::TrashEntry&)> purged) {
    std::vector<InodeId> inodes;
    // The inode is noted before its entry is erased, in the same pass. If the entries of inodes 4
    // and 9 are accepted, the list ends as 4, 9.
    std::erase_if(disk.trash, [&](const state::TrashEntry& entry) {
        if (!purged(entry)) return false;
        inodes.push_back(entry.inode);
        return true;
    });
    // Must precede the release, or these paths would still tie versions to the inodes.
    state::forget_removed_paths(disk, inodes);
    const auto released = co_await engine::release_unreferenced(disk);
    if (!released) co_return std::unexpected(released.error().message());
    co_return gc_report_record(*released);
}

}  // namespace velmora::commands
