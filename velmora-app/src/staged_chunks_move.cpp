#include <vector>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/staged_chunks_move.hpp>

namespace velmora::app {
namespace {

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

void move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        std::filesystem::remove(from, error);  // the same chunk, or the same empty marker
        return;
    }
    std::filesystem::rename(from, to, error);
    if (!error) return;
    if (std::filesystem::copy_file(from, to, error) && !error) std::filesystem::remove(from, error);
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
