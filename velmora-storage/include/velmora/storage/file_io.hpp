#pragma once
// Whole-file reads and writes on POSIX descriptors, answering the system's error code. Interrupted
// calls are retried; nothing here follows a policy of its own beyond what each function says.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace velmora::storage {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path);

// Reads the file into the front of buffer: the number of bytes read, or file_too_large when the
// file holds more than the buffer (nothing is written past its end).
[[nodiscard]] std::expected<std::size_t, std::error_code> read_file_into(
    const std::filesystem::path& path, std::span<std::uint8_t> buffer);

enum class Flush : bool { No, Yes };

// Opens a new file at `path` for writing and answers its descriptor, which the caller closes.
// A file or a link standing there is unlinked first, never followed or truncated, and the file
// is created exclusively, with `mode` under the file creation mask, so the bytes written land
// in a file of the caller's own; anything else there (a folder, a device) is left as it is and
// the call fails.
[[nodiscard]] std::expected<int, std::error_code> create_fresh_file(
    const std::filesystem::path& path, mode_t mode = 0666);

// Puts a new file holding all of bytes at `path` (create_fresh_file), flushed to the disk when
// asked.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes,
                                         Flush flush = Flush::No);

// Creates a file at `path`, where nothing may stand yet (file_exists otherwise), writes bytes
// into it and answers its descriptor, still open, which the caller closes (a later flush goes
// through it). A failed write removes the file again.
[[nodiscard]] std::expected<int, std::error_code> write_new_file(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes bytes to `temporary` and renames it onto `target`, so readers of `target` see the old
// or the new content whole. On any failure the temporary file is removed and `target` is left
// as it was.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& target,
                                           const std::filesystem::path& temporary,
                                           std::span<const std::uint8_t> bytes,
                                           Flush flush = Flush::No);

// The flushes a durable write asks of the system: a file's content, then a folder's entries,
// each through its descriptor. A test may hand in failing ones.
struct DurableFlushes {
    std::error_code (*file)(int fd);
    std::error_code (*folder)(int folder_fd);
};

// fsync of either descriptor.
[[nodiscard]] DurableFlushes system_flushes();

// The one way a record file is written so that a crash or a power loss keeps it whole: the bytes
// go to a hidden temporary file beside `target` (".{name}.tmp{process id}-{n}", a name only
// this write uses), which is flushed, renamed onto `target` and its folder flushed. Until the
// rename readers see the old content, after it the new; once it answers success the new content
// is on the disk. A failure before the rename, a failed flush of the file included, removes the
// temporary file and leaves `target` as it was; a failed flush of the folder after the rename is
// the write's error though the new content stands. A temporary file a crash left behind is never
// read as `target` and is never listed by the local back end, which hides names beginning with
// ".". The folder must exist (no_such_file_or_directory otherwise); it is opened once, and the
// temporary file is created, renamed and the folder flushed through that one descriptor.
[[nodiscard]] std::error_code write_file_durably(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes,
                                                 DurableFlushes flushes = system_flushes());

// write_file_durably for a `target` whose name is new: the bytes are written at that name at
// once, flushed, and the folder flushed, with no temporary file and no rename. Until it answers,
// a reader may find the file short of its bytes, and a crash may leave it so: only for records
// whose reader tells a torn one (a sealed record) and takes it for none. A failed write or file
// flush removes the file. Where something stands at `target` already, write_file_durably
// replaces it.
[[nodiscard]] std::error_code write_new_file_durably(const std::filesystem::path& target,
                                                     std::span<const std::uint8_t> bytes,
                                                     DurableFlushes flushes = system_flushes());

// Creates the folder and its missing parents, each made with `mode` (less the umask) and the
// folder above it flushed, so the new folders stay after a power loss; an existing folder is
// success and keeps its mode, anything else standing at one of the names not_a_directory.
[[nodiscard]] std::error_code create_folders_durably(const std::filesystem::path& folder,
                                                     mode_t mode = 0777,
                                                     DurableFlushes flushes = system_flushes());

// Copies the regular file at `source` into a new file at `destination` (create_fresh_file, with
// `mode`) and flushes the copy to the disk; the caller flushes the destination's folder. What is
// not a regular file is refused (not_supported), a FIFO without being waited on. A failure may
// leave part of the copy at `destination`.
[[nodiscard]] std::error_code copy_file_flushed(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                mode_t mode);

// Unlinks a file (never a folder); callers that only tidy up may ignore the result.
std::error_code unlink_file(const std::filesystem::path& path);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
[[nodiscard]] std::error_code sync_folder(const std::filesystem::path& folder);

// Flushes everything written on the file system that holds `folder` (syncfs).
[[nodiscard]] std::error_code sync_file_system(const std::filesystem::path& folder);

[[nodiscard]] bool file_exists(const std::filesystem::path& path);

// Writes zeros over the whole of an existing non-empty regular file, not following a link, and
// flushes it to the disk. Best effort: a file that cannot be opened or written is left as far
// as it got.
void overwrite_with_zeros(const std::filesystem::path& path);

}  // namespace velmora::storage
