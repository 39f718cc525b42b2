#pragma once
// What the drive's callbacks work with: MountContext, one per attached drive, and
// DriveFileContext, one per open from Open or Create to Close.
//
// MountContext is read-only for the callbacks except `dirty`, which they set when the disk
// state changed and should be saved by the disk's worker; `change_notify` is where they tell the
// desktop shell of a stored file.
//
// A file's context holds only its handle of the file-system layer: the path it goes by is the
// handle's, which follows every rename of the file or of a folder above it, whoever renamed it.
// A folder's context has no handle; its path is kept in OpenFolders, which every rename through
// the drive moves (open_folders.hpp). It has a directory buffer, made at its first listing.
// A file's context keeps the read-ahead of the reads through it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <velmora/engine/read_ahead.hpp>
#include <velmora/mount/shared_fs.hpp>
#include <velmora/shell/change_notice.hpp>
#include <velmora/winfsp/directory_buffer.hpp>
#include <velmora/winfsp/file_context.hpp>

namespace velmora::mount {

struct MountContext {
    std::optional<std::uint64_t> nominal_size;
    std::string mount_point;
    SharedFsHandle fs;
    std::shared_ptr<std::atomic<bool>> dirty;
    bool policy_enabled = false;  // record file versions at cleanup
    shell::ChangeNoticeSink change_notify;
};

class DriveFileContext final : public winfsp::FileContext {
  public:
    // A file's context, or a folder's without a handle.
    explicit DriveFileContext(std::optional<std::uint64_t> handle) : handle_(handle) {}

    [[nodiscard]] std::optional<std::uint64_t> handle() const { return handle_; }
    [[nodiscard]] bool is_dir() const { return !handle_; }

    [[nodiscard]] engine::ReadAhead& read_ahead() { return read_ahead_; }

    [[nodiscard]] winfsp::DirectoryBuffer& directory_buffer() {
        std::call_once(buffer_made_,
                       [this] { buffer_ = std::make_unique<winfsp::DirectoryBuffer>(); });
        return *buffer_;
    }

  private:
    const std::optional<std::uint64_t> handle_;
    std::once_flag buffer_made_;
    std::unique_ptr<winfsp::DirectoryBuffer> buffer_;
    engine::ReadAhead read_ahead_;
};

}  // namespace velmora::mount
