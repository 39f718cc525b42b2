/*
 * Records, reads and restores the kept versions of a file, which are listed as node hashes under
 * the file's inode. The reading functions and the restore reach a version through find_version, so
 * an id counts only for the file that the path names now. A restore first saves what open handles
 * hold, then remembers the old binding and version list, rebinds the inode and commits the full
 * state. Open handles switch to the restored content only after that commit succeeds; when it
 * fails, the remembered values are put back.
 */
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/path_times.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>

#include "tree_places.hpp"
#include "version_ids.hpp"

namespace velmora::fs {

namespace {

using state::CoreError;

std::unexpected<FsError> fat_failure(state::FatError error) {
    return core_failure(CoreError::from_fat(error));
}

struct KeptVersion {
    InodeId inode;
    Hash node;
};

// The file's inode and the node the id names among that inode's versions.
FsResult<KeptVersion> find_version(const FsState& fs, std::string_view path,
                                   std::string_view version_id) {
    const auto inode = fs.disk.fat.fat_resolve_path(path);
    if (!inode) return fat_failure(inode.error());
    const auto node = state::parse_hash_hex(version_node_name(version_id));
    // A well-formed hash is not enough: the node must be among this inode's versions, so an id
    // taken from another file answers VersionNotFound.
    if (!node || !state::inode_has_version(fs.disk, *inode, *node)) {
        return core_failure(CoreError(CoreError::Kind::VersionNotFound));
    }
    return KeptVersion{*inode, *node};
}

// Only the last entry is compared. With versions A then B, the answer is true for B and false for
// A, so a file that went back to A can have A recorded again. A missing or empty list answers
// false.
bool newest_version_is(const FsState& fs, InodeId inode, const Hash& node) {
    const auto versions = fs.disk.inode_versions.find(inode);
    return versions != fs.disk.inode_versions.end() && !versions->second.empty() &&
           versions->second.back().node == node;
}

// The handles and the waiting copy of the file itself (nothing lies below a file).
PlaceOccupants occupants_of_file(const FsState& fs, const TreePlace& place) {
    PlaceOccupants occupants = occupants_of(fs, place);
    // The second member is the part of the path below the place; when it is empty, the entry is
    // the file itself, and those are the ones kept.
    std::erase_if(occupants.handles, [](const auto& handle) { return !handle.second.empty(); });
    std::erase_if(occupants.unstaged, [](const auto& waiting) { return !waiting.second.empty(); });
    return occupants;
}

// Before a restore replaces the file's content: stages what its handles hold unflushed and a
// closed copy of it still waiting, then, when that staged anything or a writable handle is
// open (whose writes are recorded as a version only at its cleanup), records the content now
// stored as a version. A staging failure is returned and the bytes stay held.
Task<FsResult<void>> keep_written_bytes(FsState& fs, const TreePlace& place, std::uint64_t at) {
    const PlaceOccupants before = occupants_of_file(fs, place);
    bool keep = !before.unstaged.empty();
    for (const auto& [id, part] : before.handles) {
        const OpenFile& file = fs.handles.at(id);
        keep = keep || file.writable;
        // Tested afresh for each handle, because handles of one file can share a content that an
        // earlier flush in this loop has already staged.
        if (!holds_unstaged_changes(*file.content)) continue;
        keep = true;
        const FsResult<bool> flushed = co_await fs_flush(fs, id);
        if (!flushed) co_return std::unexpected(flushed.error());
    }
    // Asked again instead of reusing the first answer, since the flushes may have changed what is
    // waiting.
    if (!occupants_of_file(fs, place).unstaged.empty()) {
        const FsResult<void> staged = co_await fs_stage_unstaged(fs);
        // The staging call is not limited to this file, so its failure stops the restore only if
        // this file's copy is still waiting afterwards.
        if (!staged && !occupants_of_file(fs, place).unstaged.empty()) {
            co_return std::unexpected(staged.error());
        }
    }
    if (!keep) co_return FsResult<void>{};
    co_return fs_record_version(fs, place.written, at);
}

// What a restore changes before it stores, to be put back when the store fails.
struct RestoreUndo {
    InodeId inode;
    std::optional<Hash> node;
    // Empty when the inode had no list at all; undoing then erases the list instead of storing an
    // empty one.
    std::optional<std::vector<state::FileVersion>> versions;
};

RestoreUndo restore_undo_of(const FsState& fs, InodeId inode) {
    RestoreUndo undo{inode, fs.disk.fat.fat_inode_entry(inode), std::nullopt};
    if (const auto kept = fs.disk.inode_versions.find(inode); kept != fs.disk.inode_versions.end())
        undo.versions = kept->second;
    return undo;
}

// The node was bound a moment ago and nothing removed it since, so binding it again holds.
void take_back_restore(FsState& fs, const RestoreUndo& undo) {
    if (undo.node) (void)fs.disk.fat.fat_rebind_to_node(undo.inode, *undo.node);
    if (undo.versions) {
        fs.disk.inode_versions.insert_or_assign(undo.inode, *undo.versions);
    } else {
        fs.disk.inode_versions.erase(undo.inode);
    }
}

// The open handles of the file read the stored content from now on.
void point_handles_at_stored_content(FsState& fs, const TreePlace& place) {
    const auto entry = fs.disk.fat.fat_entry_kind(place.written);
    const std::uint64_t size = entry ? entry->size : 0;
    for (const auto& [id, part] : occupants_of_file(fs, place).handles) {
        OpenFile& file = fs.handles.at(id);
        // The bytes are replaced inside the shared content, so every handle holding it lets go of
        // the old bytes, and the next read or load goes to the stored node. Repeating this for a
        // second handle on the same content changes nothing more.
        file.content->bytes = NotLoaded{};
        file.size = size;
    }
}

}  // namespace

// Records the node now bound to the path's inode as a version with the time given. It answers
// success without recording when the inode has no node, the node cannot be found, the file is
// empty, or that node is already the newest version. Calling it twice on unchanged content
// therefore adds one entry at most.
FsResult<void> fs_record_version(FsState& fs, std::string_view path, std::uint64_t at) {
    const auto inode = fs.disk.fat.fat_resolve_path(path);
    if (!inode) return fat_failure(inode.error());
    const std::optional<Hash> bound = fs.disk.fat.fat_inode_entry(*inode);
    if (!bound) return {};
    const auto node = fs.disk.fat.fat_node_by_hash(*bound);
    if (!node || (*node)->size == 0 || newest_version_is(fs, *inode, *bound)) return {};
    state::record_file_version(fs.disk, *inode, *bound, at);
    fs.disk.full_state_due = true;
    return {};
}

Task<FsResult<std::vector<std::uint8_t>>> fs_version_content(const FsState& fs, std::string path,
                                                             std::string version_id) {
    const auto version = find_version(fs, path, version_id);
    if (!version) co_return std::unexpected(version.error());
    const auto node = fs.disk.fat.fat_node_by_hash(version->node);
    if (!node) co_return fat_failure(node.error());
    // Copied because the fetch below can suspend, and a pointer into the file table might not
    // outlast that.
    const state::FileNode copy = **node;
    auto bytes = co_await engine::fetch_chunks(fs.disk, copy);
    if (!bytes) co_return core_failure(std::move(bytes.error()));
    co_return std::move(*bytes);
}

FsResult<engine::ReadPlan> fs_version_read_plan(const FsState& fs, std::string_view path,
                                                std::string_view version_id) {
    const auto version = find_version(fs, path, version_id);
    if (!version) return std::unexpected(version.error());
    const auto node = fs.disk.fat.fat_node_by_hash(version->node);
    if (!node) return fat_failure(node.error());
    // The plan covers the whole version, from offset 0 to the node's size.
    return engine::node_read_plan(fs.disk, **node, 0, (*node)->size);
}

FsResult<std::string> fs_version_file_name(const FsState& fs, std::string_view path,
                                           std::string_view version_id) {
    const auto version = find_version(fs, path, version_id);
    if (!version) return std::unexpected(version.error());
    // The node is looked up only for its error, so a path without a file node fails here instead
    // of yielding a name.
    if (const auto node = fs.disk.fat.resolve_path_node(path); !node)
        return fat_failure(node.error());
    const auto spelled = fs.disk.fat.fat_canonical_path(path);
    if (!spelled) return fat_failure(spelled.error());
    // In "/docs/Note.txt" the last slash is at 5, so the name starts at 6. Without a slash, rfind
    // gives npos, and adding 1 wraps it to 0, which takes the whole text.
    return spelled->substr(spelled->rfind('/') + 1);
}

Task<FsResult<std::vector<std::uint8_t>>> fs_current_text(const FsState& fs, std::string path) {
    auto bytes = co_await engine::read_file_content(fs.disk, path);
    if (!bytes) co_return core_failure(std::move(bytes.error()));
    co_return std::move(*bytes);
}

// The path and id are taken by value so that they live in the coroutine's frame across its
// suspensions; the path is still needed after the commit.
Task<FsResult<void>> fs_restore_version(FsState& fs, std::string path, std::string version_id,
                                        std::uint64_t at) {
    if (fs.read_only) co_return fs_failure(FsError::Kind::ReadOnlyPath);
    const auto version = find_version(fs, path, version_id);
    if (!version) co_return std::unexpected(version.error());
    const TreePlace place = place_of(fs, path);
    const FsResult<void> kept = co_await keep_written_bytes(fs, place, at);
    if (!kept) co_return kept;

    // Taken after keep_written_bytes, not before: that step may bind a new node and add a version,
    // and both must survive if the restore itself is taken back.
    const RestoreUndo undo = restore_undo_of(fs, version->inode);
    if (auto bound = fs.disk.fat.fat_rebind_to_node(version->inode, version->node); !bound) {
        co_return fat_failure(bound.error());
    }
    // The restored node is recorded with the time of the restore, not the time at which it was
    // first kept.
    state::record_file_version(fs.disk, version->inode, version->node, at);
    fs.disk.full_state_due = true;
    const auto stored = co_await engine::commit_disk_state(fs.disk, engine::CommitMode::FullState);
    if (!stored) {
        take_back_restore(fs, undo);
        co_return core_failure(stored.error());
    }

    point_handles_at_stored_content(fs, place);
    (void)next_file_time(fs, path);
    co_return FsResult<void>{};
}

}  // namespace velmora::fs
