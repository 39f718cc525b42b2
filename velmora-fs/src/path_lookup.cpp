/*
 * Resolves paths to metadata, stored spellings and listings. Paths in the versions folder are
 * recognised first and answered apart from the ordinary file table. Other lookups try the file
 * table, then thumbnail content that exists only in an open handle, and otherwise return the file
 * table's error. Sizes and times are overlaid from the live state, so a lookup shows writes that
 * are not stored yet.
 */
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/versions_path.hpp>
#include <velmora/state/file_versions.hpp>

#include "version_ids.hpp"

namespace velmora::fs {

namespace {

// A path with no stamp of its own shows the creation time of the file system.
std::uint64_t shown_time(const FsState& fs, std::string_view path) {
    const auto stamped = fs.path_times.find(path);
    return stamped == fs.path_times.end() ? fs.created_filetime : stamped->second;
}

// Folders in the versions tree have size 0 and need no check against the disk; only a version file
// must exist, and its absence gives VersionNotFound. All carry the creation time.
FsResult<LookupEntry> versions_entry(const FsState& fs, const VersionsPath& parsed) {
    using Kind = VersionsPath::Kind;
    if (parsed.kind == Kind::Folder) {
        return LookupEntry{.size = 0, .time = fs.created_filetime, .inode = 1, .is_dir = true};
    }
    const std::uint64_t inode = version_id_inode(parsed.id);
    if (parsed.kind == Kind::IdFolder) {
        return LookupEntry{.size = 0, .time = fs.created_filetime, .inode = inode, .is_dir = true};
    }
    const auto size = state::version_node_size(fs.disk, version_node_name(parsed.id));
    if (!size) return core_failure(state::CoreError(state::CoreError::Kind::VersionNotFound));
    return LookupEntry{.size = *size, .time = fs.created_filetime, .inode = inode, .is_dir = false};
}

// A thumbnail cache that only an open handle holds.
const std::pair<const std::uint64_t, OpenFile>* discarded_entry(const FsState& fs,
                                                                std::string_view path) {
    // The match is on the exact path, and the returned pointer refers into fs.handles, so it must
    // not outlive a change that removes the entry.
    for (const auto& entry : fs.handles) {
        if (entry.second.path == path && !entry.second.content->detached &&
            std::holds_alternative<Discarded>(entry.second.content->bytes)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

FsResult<LookupEntry> fs_lookup_path(const FsState& fs, std::string_view path) {
    const VersionsPath parsed = parse_versions_path(path);
    if (parsed.in_versions_folder()) return versions_entry(fs, parsed);
    // The path is walked once, for the inode and its kind alike.
    const auto inode = fs.disk.fat.fat_resolve_path(path);
    // A failed resolve is carried on as the error of stored, so both failures reach the same
    // fallback below.
    const auto stored =
        inode ? fs.disk.fat.fat_inode_kind(*inode)
              : std::expected<state::EntryInfo, state::FatError>(std::unexpected(inode.error()));
    if (stored) {
        // A size held in memory wins over the stored one: a file stored at 100 bytes and grown to
        // 150 through a handle shows 150.
        return LookupEntry{.size = size_from_other_handles(fs, path).value_or(stored->size),
                           .time = shown_time(fs, path),
                           .inode = static_cast<std::uint64_t>(inode->number()),
                           .is_dir = stored->kind == state::EntryKind::Folder};
    }
    // With no inode in the file table, the inverted handle id serves instead, the same value
    // handle_entry gives for a detached file.
    if (const auto* held = discarded_entry(fs, path)) {
        return LookupEntry{.size = std::get<Discarded>(held->second.content->bytes).size,
                           .time = shown_time(fs, path),
                           .inode = ~held->first,
                           .is_dir = false};
    }
    return core_failure(state::CoreError::from_fat(stored.error()));
}

FsResult<std::string> dir_info_lookup(const FsState& fs, std::string_view path) {
    // Paths in the versions folder are returned as spelled, without checking that they exist.
    if (parse_versions_path(path).in_versions_folder()) return std::string(path);
    auto spelled = state::fat_dir_entry(fs.disk, path);
    if (!spelled) return core_failure(std::move(spelled.error()));
    return std::move(*spelled);
}

FsResult<std::vector<state::NamedEntry>> fs_list_dir(const FsState& fs, std::string_view path) {
    // The versions folder lists as empty, though paths inside it can still be looked up.
    if (parse_versions_path(path).in_versions_folder()) return std::vector<state::NamedEntry>{};
    auto listing = engine::disk_list_dir(fs.disk, path);
    if (!listing) return core_failure(std::move(listing.error()));
    return std::move(*listing);
}

}  // namespace velmora::fs
