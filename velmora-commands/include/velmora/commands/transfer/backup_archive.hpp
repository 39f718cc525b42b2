#pragma once
// The backup archive of the data folder: one ZIP file holding the folder's whole tree.
//
// write_backup_zip: creates `archive` (0600, replacing a file of that name) and writes the tree
// of `data_folder` into it through zip_add_folder: a folder entry "name/" (stored, mode 040755)
// before its contents, a file entry deflated at level 6 (mode 0100644), all under one DOS time
// taken from UTC when the archive starts; links and special files are left out. Files are
// streamed, never read whole. A file over 4,294,967,295 bytes is refused before it is added.
// The archive carries the export temporaries' mark (export_leftovers.hpp) from its creation and
// is flushed to the disk before the call answers.
// Failures: the system's text (os_error_text.hpp) when the file cannot be created or flushed,
// else "i/o error: " and the writer's or the walk's text. The caller removes the file on a
// failure.
//
// extract_backup_zip: restores `archive` into `destination`, entry by entry in archive order.
// An entry is restored at its safe name (backup_entry_name) or skipped when it has none; a
// link, a device or any entry that is neither a folder nor a regular file is skipped too.
// Folders are created 0700 and files 0600 (replacing a file of that name). Before anything is
// written the sum of the file entries' declared sizes must fit the free space at the
// destination, else the ENOSPC text. Failures: the system's text (opening the archive, creating
// folders and files, writing); "invalid Zip archive: ", "unsupported Zip archive: " or
// "i/o error: " and the reader's reason; "Invalid checksum" for data failing its CRC-32; an
// entry giving more bytes than it declares is an invalid archive. The first failure ends the
// restore; what was written stays. A restore that answers success is on the disk: the
// destination's file system is flushed, and a failed flush is the system's text.
//
// backup_entry_name: the relative path an entry's raw name stands for, or none when the name is
// not safe: empty, holding NUL, beginning with a separator ("/" or "\", which includes "\\srv"),
// with a ".." that climbs above the top at any point, or whose first part, wherever it falls
// ("./C:x", "a/../C:x"), is a drive ("C:"). "." parts and empty parts are dropped, and "a/../b"
// is "b".
//
// export_backup_job and import_backup_job run them on the executor they are given (the
// commands give them the long jobs' threads).
//
// Blocking (the jobs excepted); any thread.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/blocking_job.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] std::expected<void, std::string> write_backup_zip(
    const std::filesystem::path& data_folder, const std::filesystem::path& archive);

[[nodiscard]] std::expected<void, std::string> extract_backup_zip(
    const std::filesystem::path& archive, const std::filesystem::path& destination);

[[nodiscard]] std::optional<std::filesystem::path> backup_entry_name(std::string_view raw);

[[nodiscard]] Task<app::JobResult<void>> export_backup_job(boost::asio::any_io_executor pool,
                                                           std::filesystem::path data_folder,
                                                           std::filesystem::path archive);

[[nodiscard]] Task<app::JobResult<void>> import_backup_job(boost::asio::any_io_executor pool,
                                                           std::filesystem::path archive,
                                                           std::filesystem::path destination);

}  // namespace velmora::commands
