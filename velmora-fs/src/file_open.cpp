/*
 * Opens existing paths and creates new files, each time answering the id of a fresh entry in the
 * handle table. fs_open tries the path as a versions path first, which gives a handle tied to a
 * kept version; otherwise it looks the entry up and joins the content that another handle or a
 * waiting closed file already holds. fs_create stages the empty file on the disk before it changes
 * the times, the created paths or the handles, so a failed staging leaves none of them behind.
 */
#include <velmora/engine/content_staging.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/path_rules.hpp>
#include <velmora/fs/path_times.hpp>
#include <velmora/fs/versions_path.hpp>
#include <velmora/state/file_versions.hpp>

#include "handle_table.hpp"
#include "tree_places.hpp"
#include "version_ids.hpp"

namespace velmora::fs {

namespace {

// A content left waiting under a path that was gone must not be staged over the new file.
void forget_waiting_content(FsState& fs, std::string_view path) {
    PlaceOccupants stale = occupants_of(fs, place_of(fs, path));
    // Emptying the handle list limits the detaching to the waiting contents; handles open at this
    // place are left as they are.
    stale.handles.clear();
    detach_occupants(fs, stale);
}

FsResult<std::uint64_t> open_version(FsState& fs, std::string_view path, std::string id) {
    const auto size = state::version_node_size(fs.disk, version_node_name(id));
    if (!size) return core_failure(state::CoreError(state::CoreError::Kind::VersionNotFound));
    OpenFile file = new_open_file(std::string(path), std::make_shared<FileContent>(), *size);
    file.version = std::move(id);
    return insert_open_file(fs, std::move(file));
}

}  // namespace

FsResult<std::uint64_t> fs_open(FsState& fs, std::string_view path) {
    VersionsPath parsed = parse_versions_path(path);
    if (parsed.kind == VersionsPath::Kind::File)
        return open_version(fs, path, std::move(parsed.id));
    const auto entry = fs_lookup_path(fs, path);
    if (!entry) return std::unexpected(entry.error());
    std::shared_ptr<FileContent> content = take_open_content(fs, path);
    if (!content) content = std::make_shared<FileContent>();
    return insert_open_file(fs, new_open_file(std::string(path), std::move(content), entry->size));
}

FsResult<std::uint64_t> fs_create(FsState& fs, std::string path) {
    if (fs.read_only || parse_versions_path(path).in_versions_folder()) {
        return fs_failure(FsError::Kind::ReadOnlyPath);
    }
    if (is_system_path(path)) return fs_failure(FsError::Kind::SystemPathRefused);
    // A thumbnail database gets its handle from handle_insert and leaves here, so no file is
    // staged for it.
    if (is_thumbnail_db(path)) return handle_insert(fs, path);
    if (fs_lookup_path(fs, path)) {
        return core_failure(state::CoreError::from_fat(state::FatError::AlreadyExists));
    }
    const auto staged = engine::stage_empty_file(fs.disk, path);
    if (!staged) return core_failure(staged.error());
    forget_waiting_content(fs, path);
    next_file_time(fs, path);
    fs.created_paths.insert_or_assign(path, unix_seconds_now());
    // Starting as Loaded with no bytes lets the first small write be held at once, without reading
    // the stored empty file back.
    auto content = std::make_shared<FileContent>(FileContent{.bytes = Loaded{}});
    OpenFile file = new_open_file(std::move(path), std::move(content), 0);
    file.created = true;
    return insert_open_file(fs, std::move(file));
}

}  // namespace velmora::fs
