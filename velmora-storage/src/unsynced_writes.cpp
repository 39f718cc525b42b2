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

void close_held(std::vector<UnsyncedWrites::Written>& files) {
    for (const auto& written : files) {
        if (written.fd >= 0) ::close(written.fd);
    }
}

// Through the held descriptor, which is closed after, or else by name.
std::error_code flush_written(const UnsyncedWrites::Written& written) {
    if (written.fd < 0) return flush_to_disk(written.file, O_RDONLY);
    std::error_code error;
    if (::fsync(written.fd) != 0) error = last_error();
    ::close(written.fd);
    return error;
}

}  // namespace

UnsyncedWrites::~UnsyncedWrites() {
    close_held(files_);
}

void UnsyncedWrites::wrote(const std::filesystem::path& file) {
    record({.file = file, .fd = -1});
}

void UnsyncedWrites::wrote(const std::filesystem::path& file, int fd) {
    record({.file = file, .fd = fd});
}

void UnsyncedWrites::record(Written written) {
    std::lock_guard lock(mutex_);
    if (!overflowed_ && files_.size() >= kMostRecorded) {
        overflowed_ = true;
        close_held(files_);
        files_.clear();
        held_ = 0;
        folders_.clear();
    }
    if (written.fd >= 0 && (overflowed_ || held_ >= kMostHeld)) {
        ::close(written.fd);
        written.fd = -1;
    }
    if (overflowed_) return;
    if (written.fd >= 0) ++held_;
    folders_.insert(written.file.parent_path());
    files_.push_back(std::move(written));
}

std::error_code UnsyncedWrites::sync() {
    const std::lock_guard one_at_a_time(syncing_);
    std::vector<Written> files;
    std::set<std::filesystem::path> folders;
    bool overflowed = false;
    {
        std::lock_guard lock(mutex_);
        files.swap(files_);
        held_ = 0;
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
    std::vector<Written> files_left;
    for (const auto& written : files) {
        if (const auto error = flush_written(written); error) {
            if (!failure) failure = error;
            files_left.push_back({.file = written.file, .fd = -1});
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
