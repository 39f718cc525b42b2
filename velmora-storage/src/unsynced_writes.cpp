#include "unsynced_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <velmora/storage/file_io.hpp>

namespace velmora::storage {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::error_code flush_to_disk(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? std::error_code{} : last_error();
    std::error_code error;
    if (::fsync(fd) != 0) error = last_error();
    ::close(fd);
    return error;
}

}  // namespace

void UnsyncedWrites::wrote(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    if (overflowed_) return;
    if (files_.size() >= kMostRecorded) {
        overflowed_ = true;
        files_.clear();
        folders_.clear();
        return;
    }
    files_.push_back(file);
    folders_.insert(file.parent_path());
}

std::error_code UnsyncedWrites::sync() {
    const std::lock_guard one_at_a_time(syncing_);
    std::vector<std::filesystem::path> files;
    std::set<std::filesystem::path> folders;
    bool overflowed = false;
    {
        std::lock_guard lock(mutex_);
        files.swap(files_);
        folders.swap(folders_);
        std::swap(overflowed, overflowed_);
    }
    if (overflowed) {
        const std::error_code error = sync_file_system(root_);
        if (error) {
            std::lock_guard lock(mutex_);
            overflowed_ = true;
        }
        return error;
    }
    std::error_code failure;
    std::vector<std::filesystem::path> files_left;
    for (const auto& file : files) {
        if (const auto error = flush_to_disk(file, O_RDONLY); error) {
            if (!failure) failure = error;
            files_left.push_back(file);
        }
    }
    std::set<std::filesystem::path> folders_left;
    // Deepest first: a folder's entry in its parent is flushed after what the folder holds.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (const auto error = flush_to_disk(*folder, O_RDONLY | O_DIRECTORY); error) {
            if (!failure) failure = error;
            folders_left.insert(*folder);
        }
    }
    if (failure) {
        std::lock_guard lock(mutex_);
        files_.insert(files_.end(), files_left.begin(), files_left.end());
        folders_.merge(folders_left);
    }
    return failure;
}

}  // namespace velmora::storage
