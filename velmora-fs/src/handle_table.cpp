/*
 * Keeps the table of open handles and finds the content already held for a path. Paths are
 * compared as places in the file tree rather than as plain text, so two spellings of one file lead
 * to the same content.
 */
#include "handle_table.hpp"

#include <velmora/state/open_disk.hpp>

#include "tree_places.hpp"

namespace velmora::fs {

OpenFile* find_open_file(FsState& fs, std::uint64_t id) {
    const auto found = fs.handles.find(id);
    return found == fs.handles.end() ? nullptr : &found->second;
}

const OpenFile* find_open_file(const FsState& fs, std::uint64_t id) {
    const auto found = fs.handles.find(id);
    return found == fs.handles.end() ? nullptr : &found->second;
}

OpenFile new_open_file(std::string path, std::shared_ptr<FileContent> content, std::uint64_t size) {
    OpenFile file;
    file.path = std::move(path);
    file.content = std::move(content);
    file.opened_at = MonotonicClock::now();
    file.size = size;
    return file;
}

std::uint64_t insert_open_file(FsState& fs, OpenFile file) {
    // The number moves on with each insert, so the id of an erased handle is not handed out again
    // here and a stale id finds nothing.
    const std::uint64_t id = fs.next_handle++;
    fs.handles.insert_or_assign(id, std::move(file));
    return id;
}

namespace {

// Whether the path names the place's entry: the same text, or the same spelling in the file
// table (whose names may match without regard to case).
bool names_place(const FsState& fs, const TreePlace& place, std::string_view path) {
    if (path == place.written) return true;
    // A place without a spelling in the file table can be matched by its exact text only.
    if (!place.spelled) return false;
    const auto spelled = state::fat_dir_entry(fs.disk, path);
    return spelled && *spelled == *place.spelled;
}

}  // namespace

std::shared_ptr<FileContent> take_open_content(FsState& fs, std::string_view path) {
    const TreePlace place = place_of(fs, path);
    for (const auto& [id, file] : fs.handles) {
        // A handle on a kept version reads older bytes than the file's own, and detached content
        // no longer belongs to the path, so neither may be shared with a new handle.
        if (!file.version && !file.content->detached && names_place(fs, place, file.path)) {
            return file.content;
        }
    }
    for (auto waiting = fs.unstaged_files.begin(); waiting != fs.unstaged_files.end(); ++waiting) {
        if (names_place(fs, place, waiting->first)) {
            // Moved out first, because the erase destroys the map entry that holds it.
            std::shared_ptr<FileContent> content = std::move(waiting->second);
            fs.unstaged_files.erase(waiting);
            return content;
        }
    }
    return nullptr;
}

}  // namespace velmora::fs
