#pragma once
// FileSystemInterface: the callbacks a drive's file system answers (WinFsp's
// FSP_FILE_SYSTEM_INTERFACE), with Windows-shaped arguments: names are UTF-16 paths from the
// drive's root with "\" separators ("\" is the root, "\Docs\a.txt" a file), times are file
// times, sizes bytes. A host (the FUSE host of file_system.hpp, or the in-process dispatcher)
// calls them; the file system never calls a host back.
//
// Lifecycle of an open, as the hosts keep it: Open or Create makes a FileContext; any number of
// other callbacks receive it; SetDelete when the opener asks for deletion; Cleanup when the
// opener closes it, with kCleanupDelete when the object is to go (as Windows does it, on the
// last Cleanup of a name marked for deletion; the FUSE host removes a name at once, as POSIX
// does, while other opens of it may stay open); Close last, which takes the context back. Cleanup
// always comes before Close; when the volume has post_cleanup_when_modified_only, an open that
// changed nothing and asked for no deletion gets no Cleanup.
//
// Threads: callbacks run concurrently on the hosts' threads, for the same open too; the file
// system orders them with its own locks. A callback answers NtStatus::Success or one failure
// code; the values of a failed callback's out-arguments are not read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <velmora/winfsp/dir_info.hpp>
#include <velmora/winfsp/file_context.hpp>
#include <velmora/winfsp/file_info.hpp>
#include <velmora/winfsp/held_read.hpp>
#include <velmora/winfsp/ntstatus.hpp>
#include <velmora/winfsp/volume_info.hpp>

namespace velmora::winfsp {

// Create options bit: the object to create or open is a directory.
inline constexpr std::uint32_t kFileDirectoryFile = 0x1;

// Cleanup flags bit: delete the object now; the opener asked for it through SetDelete.
inline constexpr std::uint32_t kCleanupDelete = 0x01;

class FileSystemInterface {
  public:
    virtual ~FileSystemInterface() = default;

    [[nodiscard]] virtual NtStatus get_volume_info(VolumeInfo& info) = 0;

    // Attributes of the named object and its security descriptor. `descriptor` is the buffer
    // offered (possibly empty); `descriptor_size` receives the descriptor's length, 0 for none.
    [[nodiscard]] virtual NtStatus get_security_by_name(std::u16string_view file_name,
                                                        std::uint32_t& file_attributes,
                                                        std::span<std::uint8_t> descriptor,
                                                        std::size_t& descriptor_size) = 0;

    // Creates a file, or a directory when create_options has kFileDirectoryFile.
    [[nodiscard]] virtual std::expected<std::unique_ptr<FileContext>, NtStatus> create(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        std::uint32_t file_attributes, std::span<const std::uint8_t> security_descriptor,
        std::uint64_t allocation_size, std::span<const std::uint8_t> extra_buffer,
        bool extra_buffer_is_reparse_point, OpenFileInfo& info) = 0;

    [[nodiscard]] virtual std::expected<std::unique_ptr<FileContext>, NtStatus> open(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        OpenFileInfo& info) = 0;

    // Empties an opened file (an open that replaces the file).
    [[nodiscard]] virtual NtStatus overwrite(FileContext& context, std::uint32_t file_attributes,
                                             bool replace_file_attributes,
                                             std::uint64_t allocation_size,
                                             std::span<const std::uint8_t> extended_attributes,
                                             FileInfo& info) = 0;

    // The opener closed the open; `flags` may hold kCleanupDelete. Nothing is answered.
    virtual void cleanup(FileContext& context, std::u16string_view file_name,
                         std::uint32_t flags) = 0;

    // The host is done with the open: the context comes back to be released.
    virtual void close(std::unique_ptr<FileContext> context) = 0;

    // Reads up to buffer.size() bytes at `offset`; answers the bytes read, 0 at or past the end.
    [[nodiscard]] virtual std::expected<std::uint32_t, NtStatus> read(
        FileContext& context, std::span<std::uint8_t> buffer, std::uint64_t offset) = 0;

    // The same read answered where its bytes lie (held_read.hpp), for a host that sends them on
    // without a copy. By default they are read into a buffer the answer keeps.
    [[nodiscard]] virtual std::expected<HeldRead, NtStatus> read_held(FileContext& context,
                                                                      std::uint32_t length,
                                                                      std::uint64_t offset);

    // Writes `buffer` at `offset`, or at the end of the file when write_to_end_of_file is set.
    // A constrained write (paging I/O) must not extend the file. Answers the bytes written.
    [[nodiscard]] virtual std::expected<std::uint32_t, NtStatus> write(
        FileContext& context, std::span<const std::uint8_t> buffer, std::uint64_t offset,
        bool write_to_end_of_file, bool constrained_io, FileInfo& info) = 0;

    // Makes an open's data durable; without a context, the whole volume's.
    [[nodiscard]] virtual NtStatus flush(FileContext* context, FileInfo& info) = 0;

    [[nodiscard]] virtual NtStatus get_file_info(FileContext& context, FileInfo& info) = 0;

    // A time of 0 and kInvalidFileAttributes mean "leave as it is".
    [[nodiscard]] virtual NtStatus set_basic_info(FileContext& context,
                                                  std::uint32_t file_attributes,
                                                  std::uint64_t creation_time,
                                                  std::uint64_t last_access_time,
                                                  std::uint64_t last_write_time,
                                                  std::uint64_t change_time, FileInfo& info) = 0;

    // Sets the end of file, or with set_allocation_size the space reserved for the file.
    [[nodiscard]] virtual NtStatus set_file_size(FileContext& context, std::uint64_t new_size,
                                                 bool set_allocation_size, FileInfo& info) = 0;

    // The opener marks the object for deletion (or clears the mark); the deletion itself comes
    // with Cleanup.
    [[nodiscard]] virtual NtStatus set_delete(FileContext& context, std::u16string_view file_name,
                                              bool delete_file) = 0;

    [[nodiscard]] virtual NtStatus rename(FileContext& context, std::u16string_view file_name,
                                          std::u16string_view new_file_name,
                                          bool replace_if_exists) = 0;

    // The object's security descriptor, written into `descriptor` when it fits (Success);
    // BufferOverflow when it does not. `descriptor_size` receives its length either way.
    [[nodiscard]] virtual NtStatus get_security(FileContext& context,
                                                std::span<std::uint8_t> descriptor,
                                                std::size_t& descriptor_size) = 0;

    // `security_information` holds the k*SecurityInformation bits of the parts to change.
    [[nodiscard]] virtual NtStatus set_security(FileContext& context,
                                                std::uint32_t security_information,
                                                std::span<const std::uint8_t> descriptor) = 0;

    // Packs into `buffer` the entries of an opened directory that follow `marker` (from the
    // first one without it; a call without a marker starts an enumeration) and answers the
    // bytes written; 0 ends the enumeration. See dir_info.hpp for the packing and
    // directory_buffer.hpp for the listing kept between calls.
    [[nodiscard]] virtual std::expected<std::uint32_t, NtStatus> read_directory(
        FileContext& context, std::optional<std::u16string_view> pattern,
        std::optional<std::u16string_view> marker, std::span<std::uint8_t> buffer) = 0;

    // The entry `file_name` (one name) of an opened directory.
    [[nodiscard]] virtual NtStatus get_dir_info_by_name(FileContext& parent,
                                                        std::u16string_view file_name,
                                                        DirInfo& info) = 0;
};

}  // namespace velmora::winfsp
