#pragma once
// InProcessDispatcher: calls a file system's callbacks the way WinFsp's driver would for the
// requests of Windows programs, without mounting anything, so that tests can drive a file
// system through Windows semantics:
// - handles: open and create give a handle; close(handle) posts Cleanup, then Close; cleanup()
//   alone posts the Cleanup and leaves Close for later, as Windows often does;
// - two-phase delete: set_delete marks the name; the Cleanup of its last open handle carries
//   kCleanupDelete, and Close follows;
// - with post_cleanup_when_modified_only, a handle that changed nothing (no write, size,
//   times, overwrite, create) and asked for no deletion gets no Cleanup;
// - granted access is passed through as given; names are Windows paths ("\Docs\a.txt"); a
//   normalized name the file system sets on open becomes the name the handle goes by;
// - renames move the name of every handle open on the object or inside it;
// - listings come in the packed form and are read with markers, as a Windows enumeration does.
//
// Threads: calls may come from several threads, but a handle must not be closed while another
// call on it runs. Handles left open are cleaned up and closed by the destructor, as at the
// end of a Windows process. A handle the dispatcher does not hold answers
// InvalidDeviceRequest.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/winfsp/file_system_interface.hpp>
#include <velmora/winfsp/volume_params.hpp>

namespace velmora::winfsp {

class InProcessDispatcher {
  public:
    using Handle = std::uint64_t;

    struct Opened {
        Handle handle = 0;
        FileInfo file_info;
        std::u16string normalized_name;  // empty when the file system set none
    };

    struct Written {
        std::uint32_t bytes = 0;
        FileInfo file_info;
    };

    struct Security {
        NtStatus status = NtStatus::Success;
        std::size_t descriptor_size = 0;
    };

    struct SecurityByName {
        std::uint32_t file_attributes = 0;
        std::size_t descriptor_size = 0;
    };

    // Bytes offered for a normalized name unless a call says otherwise.
    static constexpr std::uint16_t kNormalizedNameCapacity = 2048;

    InProcessDispatcher(FileSystemInterface& callbacks, const VolumeParams& params);
    ~InProcessDispatcher();
    InProcessDispatcher(const InProcessDispatcher&) = delete;
    InProcessDispatcher& operator=(const InProcessDispatcher&) = delete;

    [[nodiscard]] std::expected<Opened, NtStatus> open(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        std::uint16_t normalized_name_capacity = kNormalizedNameCapacity);
    [[nodiscard]] std::expected<Opened, NtStatus> create(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        std::uint32_t file_attributes = kFileAttributeNormal,
        std::uint16_t normalized_name_capacity = kNormalizedNameCapacity);
    [[nodiscard]] std::expected<FileInfo, NtStatus> overwrite(Handle handle);

    [[nodiscard]] std::expected<std::uint32_t, NtStatus> read(Handle handle, std::uint64_t offset,
                                                              std::span<std::uint8_t> buffer);
    // The read as the FUSE host asks for it: the bytes where the file system holds them.
    [[nodiscard]] std::expected<HeldRead, NtStatus> read_held(Handle handle, std::uint64_t offset,
                                                              std::uint32_t length);
    [[nodiscard]] std::expected<Written, NtStatus> write(Handle handle, std::uint64_t offset,
                                                         std::span<const std::uint8_t> data,
                                                         bool write_to_end_of_file = false,
                                                         bool constrained_io = false);
    // Without a handle, the flush of the whole volume.
    [[nodiscard]] std::expected<FileInfo, NtStatus> flush(std::optional<Handle> handle);

    [[nodiscard]] std::expected<FileInfo, NtStatus> get_file_info(Handle handle);
    [[nodiscard]] std::expected<FileInfo, NtStatus> set_basic_info(
        Handle handle, std::uint32_t file_attributes, std::uint64_t creation_time,
        std::uint64_t last_access_time, std::uint64_t last_write_time, std::uint64_t change_time);
    [[nodiscard]] std::expected<FileInfo, NtStatus> set_file_size(Handle handle,
                                                                  std::uint64_t new_size,
                                                                  bool set_allocation_size);

    [[nodiscard]] NtStatus set_delete(Handle handle, bool delete_file);
    [[nodiscard]] NtStatus rename(Handle handle, std::u16string_view new_file_name,
                                  bool replace_if_exists);

    // The file system's status with the descriptor's length: Success when the descriptor
    // landed in `buffer`, BufferOverflow with the length needed when it does not fit.
    [[nodiscard]] Security get_security(Handle handle, std::span<std::uint8_t> buffer);
    [[nodiscard]] std::expected<SecurityByName, NtStatus> get_security_by_name(
        std::u16string_view file_name, std::span<std::uint8_t> buffer);
    [[nodiscard]] NtStatus set_security(Handle handle, std::uint32_t security_information,
                                        std::span<const std::uint8_t> descriptor);

    // One ReadDirectory call with a buffer of `buffer_length` bytes, unpacked.
    [[nodiscard]] std::expected<std::vector<DirInfo>, NtStatus> read_directory(
        Handle handle, std::optional<std::u16string_view> marker, std::size_t buffer_length);
    // A whole enumeration: a first call, then calls after the last name seen, until one
    // brings nothing.
    [[nodiscard]] std::expected<std::vector<DirInfo>, NtStatus> list_directory(
        Handle handle, std::size_t buffer_length);
    // InvalidDeviceRequest unless the volume has pass_query_directory_file_name.
    [[nodiscard]] std::expected<DirInfo, NtStatus> get_dir_info_by_name(
        Handle parent, std::u16string_view file_name);

    [[nodiscard]] std::expected<VolumeInfo, NtStatus> get_volume_info();

    // The opener closed its handle: Cleanup now, Close at close().
    void cleanup(Handle handle);
    void close(Handle handle);

  private:
    struct Open {
        std::unique_ptr<FileContext> context;
        std::u16string file_name;
        bool changed = false;
        bool cleaned_up = false;
    };
    struct NameState {
        int open_count = 0;  // handles not yet cleaned up
        bool delete_pending = false;
    };

    std::expected<Opened, NtStatus> admit(std::expected<std::unique_ptr<FileContext>, NtStatus>,
                                          std::u16string_view file_name, OpenFileInfo& info,
                                          bool created);
    // The open's context, or null for a handle not held; `changes` marks the handle changed.
    FileContext* context_of(Handle handle, bool changes = false);
    std::u16string file_name_of(Handle handle);
    void rename_held(std::u16string_view from, std::u16string_view to);

    FileSystemInterface& callbacks_;
    const VolumeParams params_;
    std::mutex mutex_;
    std::map<Handle, Open> opens_;
    std::map<std::u16string, NameState> names_;
    Handle next_handle_ = 1;
};

}  // namespace velmora::winfsp
