#pragma once
// DriveCallbacks: the file system of one attached drive, answering the host's callbacks
// against the disk's file-system state. Every callback turns the request into calls of the
// file-system layer under the fs lock; the layer's asynchronous operations run to completion
// on the mount runtime while the lock is held (run_on_mount_runtime), except the running of a
// read plan, which happens after the lock is released so that reads proceed in parallel, and
// the work that never waits long (a create, a write into content held in memory, a close with
// nothing left to stage, the flush of a small file), done on the callback thread itself. A small
// file's cleanup and close leave its staging to the drive's ClosedFileStager, and a large file's
// write the cutting of its bytes to the drive's WriteSettler.
//
// Answers: Success, or ObjectNameNotFound for a path that does not resolve,
// ObjectNameCollision for a Create on an existing name or a replacing Rename onto a name the
// entry may not replace (a folder, or an entry of the other kind), FileTooLarge for a write or size
// past the disk's bounds, AccessDenied for a Create of a system path, and InvalidDeviceRequest for
// every other failure; the failure's text goes to the diagnostic log with the file's tag, never its
// path.
//
// Threads: the host's threads, concurrently; the object is shared by them for the drive's
// life and must outlive the host.

#include <velmora/fs/fs_error.hpp>
#include <velmora/winfsp/file_system_interface.hpp>

#include "closed_file_stager.hpp"
#include "disk_commits.hpp"
#include "drive_context.hpp"
#include "open_folders.hpp"
#include "write_settler.hpp"

namespace velmora::mount {

class ReadTarget;

class DriveCallbacks final : public winfsp::FileSystemInterface {
  public:
    // A writable drive's `commits` run the saves its fsyncs wait for; without them (a read-only
    // drive) an fsync stages and answers.
    explicit DriveCallbacks(MountContext context, std::shared_ptr<DiskCommits> commits = nullptr)
        : context_(std::move(context)),
          commits_(std::move(commits)),
          stager_(context_.fs, context_.dirty),
          settler_(context_.fs) {}

    [[nodiscard]] const MountContext& context() const { return context_; }

    winfsp::NtStatus get_volume_info(winfsp::VolumeInfo& info) override;
    winfsp::NtStatus get_security_by_name(std::u16string_view file_name,
                                          std::uint32_t& file_attributes,
                                          std::span<std::uint8_t> descriptor,
                                          std::size_t& descriptor_size) override;
    std::expected<std::unique_ptr<winfsp::FileContext>, winfsp::NtStatus> create(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        std::uint32_t file_attributes, std::span<const std::uint8_t> security_descriptor,
        std::uint64_t allocation_size, std::span<const std::uint8_t> extra_buffer,
        bool extra_buffer_is_reparse_point, winfsp::OpenFileInfo& info) override;
    std::expected<std::unique_ptr<winfsp::FileContext>, winfsp::NtStatus> open(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        winfsp::OpenFileInfo& info) override;
    winfsp::NtStatus overwrite(winfsp::FileContext& context, std::uint32_t file_attributes,
                               bool replace_file_attributes, std::uint64_t allocation_size,
                               std::span<const std::uint8_t> extended_attributes,
                               winfsp::FileInfo& info) override;
    void cleanup(winfsp::FileContext& context, std::u16string_view file_name,
                 std::uint32_t flags) override;
    void close(std::unique_ptr<winfsp::FileContext> context) override;
    std::expected<std::uint32_t, winfsp::NtStatus> read(winfsp::FileContext& context,
                                                        std::span<std::uint8_t> buffer,
                                                        std::uint64_t offset) override;
    std::expected<winfsp::HeldRead, winfsp::NtStatus> read_held(winfsp::FileContext& context,
                                                                std::uint32_t length,
                                                                std::uint64_t offset) override;
    std::expected<std::uint32_t, winfsp::NtStatus> write(
        winfsp::FileContext& context, std::span<const std::uint8_t> buffer, std::uint64_t offset,
        bool write_to_end_of_file, bool constrained_io, winfsp::FileInfo& info) override;
    winfsp::NtStatus flush(winfsp::FileContext* context, winfsp::FileInfo& info) override;
    winfsp::NtStatus get_file_info(winfsp::FileContext& context, winfsp::FileInfo& info) override;
    winfsp::NtStatus set_basic_info(winfsp::FileContext& context, std::uint32_t file_attributes,
                                    std::uint64_t creation_time, std::uint64_t last_access_time,
                                    std::uint64_t last_write_time, std::uint64_t change_time,
                                    winfsp::FileInfo& info) override;
    winfsp::NtStatus set_file_size(winfsp::FileContext& context, std::uint64_t new_size,
                                   bool set_allocation_size, winfsp::FileInfo& info) override;
    winfsp::NtStatus set_delete(winfsp::FileContext& context, std::u16string_view file_name,
                                bool delete_file) override;
    winfsp::NtStatus rename(winfsp::FileContext& context, std::u16string_view file_name,
                            std::u16string_view new_file_name, bool replace_if_exists) override;
    winfsp::NtStatus get_security(winfsp::FileContext& context, std::span<std::uint8_t> descriptor,
                                  std::size_t& descriptor_size) override;
    winfsp::NtStatus set_security(winfsp::FileContext& context, std::uint32_t security_information,
                                  std::span<const std::uint8_t> descriptor) override;
    std::expected<std::uint32_t, winfsp::NtStatus> read_directory(
        winfsp::FileContext& context, std::optional<std::u16string_view> pattern,
        std::optional<std::u16string_view> marker, std::span<std::uint8_t> buffer) override;
    winfsp::NtStatus get_dir_info_by_name(winfsp::FileContext& parent,
                                          std::u16string_view file_name,
                                          winfsp::DirInfo& info) override;

  private:
    // Read and read_held: the read of the open at `offset`, into the target.
    std::expected<std::uint32_t, winfsp::NtStatus> read_into(winfsp::FileContext& context,
                                                             std::uint64_t offset,
                                                             ReadTarget& target);
    // The record of what the path names now, filled with no lock held by the caller;
    // ObjectNameNotFound, record untouched, when it does not resolve.
    winfsp::NtStatus fill_file_info(const std::string& path, winfsp::FileInfo& info);
    // The record of the open's file or folder, wherever it went; a removed file's from what its
    // handle holds. No lock held by the caller.
    winfsp::NtStatus fill_open_info(const DriveFileContext& context, winfsp::FileInfo& info);
    // The same for an open's handle, under the fs lock held by the caller.
    winfsp::NtStatus fill_held_open_info(std::uint64_t handle, winfsp::FileInfo& info);
    // The path the open goes by now: its handle's, or its folder's. path_of takes the fs lock,
    // held_path_of needs it held.
    std::string path_of(const DriveFileContext& context);
    std::string held_path_of(const DriveFileContext& context);
    // The context of a new open; a folder's is registered under its stored spelling.
    std::unique_ptr<DriveFileContext> new_context(std::optional<std::uint64_t> handle,
                                                  const std::string& path);
    // Windows learns the stored spelling of an opened path; the root and a failed lookup or a
    // too small capacity leave the name unset.
    void fill_normalized_name(const std::string& path, winfsp::OpenFileInfo& info);
    // The deletion a Cleanup carries out: the file or folder goes to the trash (or away, for
    // noise), while programs holding it open keep its content.
    void remove_on_cleanup(DriveFileContext& context);
    // fs_flush of the handle, under the fs lock held by the caller.
    fs::FsResult<bool> flush_handle(std::uint64_t handle);
    // Whether the handle's close leaves its file's staging to the stager's batch, under the fs
    // lock held by the caller: never while versions are recorded at cleanup, which need the
    // file's node staged.
    bool close_goes_to_batch(std::uint64_t handle);
    // Closes the handle of an open whose file information could not be filled.
    void roll_back_open(std::uint64_t handle);
    void mark_dirty() { context_.dirty->store(true); }

    MountContext context_;
    std::shared_ptr<DiskCommits> commits_;
    OpenFolders folders_;
    ClosedFileStager stager_;
    WriteSettler settler_;
};

}  // namespace velmora::mount
