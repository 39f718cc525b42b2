#pragma once
// What the drive's callbacks work with: MountContext, one per attached drive, and
// DriveFileContext, one per open from Open or Create to Close.
//
// MountContext is read-only for the callbacks except `dirty`, which they set when the disk
// state changed and should be saved by the disk's worker.
//
// DriveFileContext keeps its path behind its own mutex: taken inside the fs lock or alone,
// never the other way round. A file's context has a handle of the file-system layer, a
// directory's has none but a directory buffer, made at its first listing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <velmora/mount/shared_fs.hpp>
#include <velmora/winfsp/directory_buffer.hpp>
#include <velmora/winfsp/file_context.hpp>

namespace velmora::mount {

struct MountContext {
    std::optional<std::uint64_t> nominal_size;
    std::string mount_point;
    SharedFsHandle fs;
    std::shared_ptr<std::atomic<bool>> dirty;
    bool policy_enabled = false;  // record file versions at cleanup
};

class DriveFileContext final : public winfsp::FileContext {
  public:
    DriveFileContext(std::optional<std::uint64_t> handle, std::string path, bool is_dir)
        : handle_(handle), path_(std::move(path)), is_dir_(is_dir) {}

    [[nodiscard]] std::optional<std::uint64_t> handle() const { return handle_; }
    [[nodiscard]] bool is_dir() const { return is_dir_; }

    [[nodiscard]] std::string path() const {
        std::lock_guard lock(path_mutex_);
        return path_;
    }
    void set_path(std::string path) {
        std::lock_guard lock(path_mutex_);
        path_ = std::move(path);
    }

    [[nodiscard]] winfsp::DirectoryBuffer& directory_buffer() {
        std::call_once(buffer_made_,
                       [this] { buffer_ = std::make_unique<winfsp::DirectoryBuffer>(); });
        return *buffer_;
    }

  private:
    const std::optional<std::uint64_t> handle_;
    mutable std::mutex path_mutex_;
    std::string path_;  // guarded by path_mutex_
    std::once_flag buffer_made_;
    std::unique_ptr<winfsp::DirectoryBuffer> buffer_;
    const bool is_dir_;
};

}  // namespace velmora::mount
