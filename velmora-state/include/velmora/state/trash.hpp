#pragma once
// A disk's file trash: files and folders taken out of the tree keep their inode and content,
// listed in `trash` in the order they went there, until they are restored or purged. Removing
// a path outright (fat_delete_path) makes no entry. Either way the path is remembered when its
// inode has versions, so they outlive the removal.
//
// All operations run under the open disk's lock. Failures: Fat with the file table's error
// for a path that does not resolve or cannot be unlinked or linked, TrashEntryNotFound for an
// unknown id; steps done before a failure stay done.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/snapshot.hpp>
#include <velmora/types/fixed_width.hpp>

namespace velmora::state {

// Moves the path's entry into the trash under its stored spelling; answers the new entry's id,
// one above the largest in the trash.
[[nodiscard]] std::expected<u128, CoreError> fat_remove_path(OpenDisk& disk, std::string_view path,
                                                             std::uint64_t deleted_at);

// Takes the path's entry out of the tree without a trash entry.
[[nodiscard]] std::expected<void, CoreError> fat_delete_path(OpenDisk& disk, std::string_view path);

// Links the entry's inode back at its original path and drops the entry; answers the path.
// A taken path is replaced when `replace` is set, otherwise the entry comes back beside it as
// "name (ripristinato).ext", "name (ripristinato 2).ext", ... Missing parent folders are
// created again.
[[nodiscard]] std::expected<std::string, CoreError> restore_trash_entry(OpenDisk& disk,
                                                                        u128 trash_id,
                                                                        bool replace);

// Makes the live tree the snapshot's (build_snapshot_tree), keeping the trash whole: an entry's
// inode and everything below it that the snapshot does not bind stay bound as they were, so
// what went to the trash after the snapshot can still come back from it.
void restore_snapshot_tree(OpenDisk& disk, const Snapshot& snapshot);

// Why the interface may offer to purge a trash entry without asking.
enum class TrashCategory : std::uint8_t {
    TechnicalFile = 0,  // a lock file, temporary save or partial download
    EmptyFile = 1,
    PathInUse = 3,  // has content, and its original path holds something else now
};

struct TechnicalTrashEntry {
    u128 id = 0;
    TrashCategory category = TrashCategory::TechnicalFile;

    bool operator==(const TechnicalTrashEntry&) const = default;
};

// The entries of those categories, in trash order; entries with content whose path is free
// are left out.
[[nodiscard]] std::vector<TechnicalTrashEntry> trash_technical_entries(const OpenDisk& disk);

}  // namespace velmora::state
