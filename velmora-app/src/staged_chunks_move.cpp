#include <vector>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/staged_chunks_move.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {
namespace {

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

// Across file systems the copy is written under a hidden name, which is never a chunk cache's
// entry, flushed and renamed into place before the original goes: a crash leaves the original,
// and at most a copy cut short under the hidden name, which the next move writes anew.
void copy_across(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::filesystem::path temporary =
        to.parent_path() / ("." + to.filename().string() + ".copia");
    std::error_code error;
    if (storage::copy_file_flushed(from, temporary, 0600)) {
        std::filesystem::remove(temporary, error);
        return;
    }
    std::filesystem::rename(temporary, to, error);
    if (error || storage::sync_folder(to.parent_path())) return;
    std::filesystem::remove(from, error);
}

void move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        std::filesystem::remove(from, error);  // the same chunk, or the same empty marker
        return;
    }
    std::filesystem::rename(from, to, error);
    if (error) copy_across(from, to);
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator item(folder, error), end; !error && item != end;
         item.increment(error))
        entries.push_back(item->path());
    return entries;
}

bool rename_whole(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error)) ||
        !create_private_folders(to.parent_path()))
        return false;
    std::filesystem::rename(from, to, error);
    return !error;
}

void move_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!is_folder(from)) {
        move_file(from, to);
        return;
    }
    if (rename_whole(from, to) || !create_private_folders(to)) return;
    for (const std::filesystem::path& entry : entries_of(from))
        move_entry(entry, to / entry.filename());
    std::error_code error;
    std::filesystem::remove(from, error);  // only when emptied
}

}  // namespace

void move_staged_chunks(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!is_folder(from) || from == to) return;
    move_entry(from, to);
}

}  // namespace velmora::app
