/*
 * Creates handles and answers queries about them by id. Each call finds its OpenFile in the
 * state's handle table: the marking calls ignore an unknown id, the yes/no queries answer false,
 * and the queries returning a result fail with InvalidHandle. Metadata for content still attached
 * to its path comes from the path lookup, while detached content is described from the handle
 * itself. Because several handles and unstaged files can hold the same path, sizes are reconciled
 * by size_from_other_handles.
 */
#include <algorithm>
#include <velmora/fs/open_handles.hpp>

#include "ascii_case.hpp"
#include "handle_table.hpp"

namespace velmora::fs {

namespace {

// The size of content held in memory or discarded; none for content in the disk.
std::optional<std::uint64_t> held_size(const FileContent& content) {
    if (const auto* loaded = std::get_if<Loaded>(&content.bytes)) return loaded->size;
    if (const auto* streamed = std::get_if<Streamed>(&content.bytes)) return streamed->size;
    if (const auto* discarded = std::get_if<Discarded>(&content.bytes)) return discarded->size;
    return std::nullopt;
}

// An absent size leaves the result alone, so content without a held size never counts as zero.
void keep_larger(std::optional<std::uint64_t>& largest, std::optional<std::uint64_t> size) {
    if (size && (!largest || *size > *largest)) largest = size;
}

}  // namespace

std::uint64_t handle_insert(FsState& fs, std::string_view path) {
    auto content = std::make_shared<FileContent>(FileContent{.bytes = Discarded{}});
    return insert_open_file(fs, new_open_file(std::string(path), std::move(content), 0));
}

void mark_handle_writable(FsState& fs, std::uint64_t id) {
    if (OpenFile* file = find_open_file(fs, id)) file->writable = true;
}

void mark_handle_cleaned_up(FsState& fs, std::uint64_t id) {
    if (OpenFile* file = find_open_file(fs, id)) file->cleaned_up = true;
}

void mark_handle_in_use(FsState& fs, std::uint64_t id) {
    if (OpenFile* file = find_open_file(fs, id)) file->cleaned_up = false;
}

bool handle_is_modified(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    return file != nullptr && file->modified;
}

bool handle_is_cleaned_up(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    return file != nullptr && file->cleaned_up;
}

bool handle_file_removed(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    return file != nullptr && file->content->detached;
}

FsResult<std::string> handle_path(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) return fs_failure(FsError::Kind::InvalidHandle);
    return file->path;
}

FsResult<LookupEntry> handle_entry(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) return fs_failure(FsError::Kind::InvalidHandle);
    // Once the content is detached the path no longer stands for it, so the entry below is built
    // from the handle, with the inverted id as inode.
    if (!file->content->detached) return fs_lookup_path(fs, file->path);
    const auto stamped = fs.path_times.find(file->path);
    return LookupEntry{
        .size = current_size(*file),
        .time = stamped == fs.path_times.end() ? fs.created_filetime : stamped->second,
        .inode = ~id,
        .is_dir = false};
}

FsResult<std::uint64_t> handle_file_size(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) return fs_failure(FsError::Kind::InvalidHandle);
    // This handle has no content in memory, but another one may hold a newer size for the same
    // path; the size recorded at this handle is the last resort.
    if (std::holds_alternative<NotLoaded>(file->content->bytes)) {
        return size_from_other_handles(fs, file->path).value_or(file->size);
    }
    return current_size(*file);
}

// Takes the largest size held for the path by attached handles and by unstaged files, or none if
// nothing holds one. With handles at 90 and 120 bytes and an unstaged file at 100, the result is
// 120.
std::optional<std::uint64_t> size_from_other_handles(const FsState& fs, std::string_view path) {
    const bool any_case = fs.disk.fat.case_insensitive();
    // On a case-insensitive disk, handles opened under different ASCII spellings of a path must
    // count as the same file.
    const auto names_path = [&](std::string_view other) {
        return other == path || (any_case && equals_ignoring_ascii_case(other, path));
    };
    std::optional<std::uint64_t> largest;
    for (const auto& [id, file] : fs.handles) {
        if (names_path(file.path) && !file.content->detached) {
            keep_larger(largest, held_size(*file.content));
        }
    }
    // Changed content can wait here under its path, apart from the handle table, so both places
    // are searched.
    for (const auto& [waiting_path, content] : fs.unstaged_files) {
        if (names_path(waiting_path)) keep_larger(largest, held_size(*content));
    }
    return largest;
}

}  // namespace velmora::fs
