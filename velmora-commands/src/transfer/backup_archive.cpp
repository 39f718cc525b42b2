/*
 * Writes the data folder into a zip backup and restores such a backup into a destination folder,
 * with a job wrapper for each. Export passes the folder through a ZipWriter and reports success
 * after the file is flushed and closed. Restore opens the archive, compares the declared sizes
 * with the free space, then walks the entries in order: backup_entry_name turns the stored name
 * into a relative path, entry_kind tells what the entry is, and the folder or file is made. Both
 * stop at the first failure and return its text; what was written until then stays.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/commands/transfer/backup_archive.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>
#include <velmora/commands/transfer/zip_add_folder.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/transfer/zip_writer.hpp>

namespace velmora::commands {
namespace {

using BackupStep = std::expected<void, std::string>;

// Size of the read buffer, 65536 bytes: a file of 150000 bytes needs at least three reads.
constexpr std::size_t kRestoreCopyBytes = 64 * 1024;
constexpr std::string_view kArchiveIoPrefix = "i/o error: ";

std::unexpected<std::string> os_failure(int error) {
    return std::unexpected(os_error_text(std::error_code(error, std::system_category())));
}

// The reader's failure in the archive error's words.
std::string archive_error_text(zip_error_t* error) {
    // These codes are tested before the system error type because they have wording of their own,
    // whatever else the error holds.
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC:
            return "Invalid checksum";
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_OPNOTSUPP:
            return std::string("unsupported Zip archive: ") + zip_error_strerror(error);
        default:
            break;
    }
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        return std::string(kArchiveIoPrefix) +
               os_error_text(std::error_code(zip_error_code_system(error), std::system_category()));
    }
    return std::string("invalid Zip archive: ") + zip_error_strerror(error);
}

// For a failed open there is no archive to ask for its error, so one is built from the code and
// released after its text is copied.
std::string archive_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = archive_error_text(&error);
    zip_error_fini(&error);
    return text;
}

// zip_discard closes the archive without writing anything back, and frees it together with the
// descriptor it took over.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using OpenArchive = std::unique_ptr<zip_t, ArchiveCloser>;
using OpenEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// Closes the descriptor on every return path, dropping a close error. A copy would close the same
// descriptor twice, so pass the fd and not the struct.
struct FileCloser {
    int fd = -1;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

enum class EntryKind : std::uint8_t { Folder, File, Other };

// Tells the kind from the Unix mode when the entry was made on Unix, and otherwise from a trailing
// slash or backslash in the name.
EntryKind entry_kind(zip_t* archive, zip_uint64_t index, std::string_view raw) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // The Unix mode sits in the upper 16 bits: 0x41ED0000 shifted gives octal 040755, whose
        // type bits 040000 mean a folder. A type of 0 says nothing, so the name decides.
        const mode_t type = (attributes >> 16) & S_IFMT;
        if (type == S_IFDIR) return EntryKind::Folder;
        if (type != 0 && type != S_IFREG) return EntryKind::Other;  // links, devices, FIFOs
    }
    return raw.ends_with('/') || raw.ends_with('\\') ? EntryKind::Folder : EntryKind::File;
}

// Makes each level in turn, as mkdir creates just the last one: "/a/b" tries "/", "/a" and "/a/b".
// Levels already there are passed over, and new ones are open to the owner alone.
BackupStep make_folders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
    }
    return {};
}

// The free bytes where `folder` is or would be made.
std::expected<std::uint64_t, std::string> free_space_at(std::filesystem::path folder) {
    std::error_code ignored;
    // statvfs needs an existing path, so this climbs to the nearest one: "/data/new/x" becomes
    // "/data" when "new" is not there yet. The root has no relative part, which ends the loop.
    while (!std::filesystem::exists(folder, ignored) && folder.has_relative_path())
        folder = folder.parent_path();
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return os_failure(errno);
    // f_bavail counts the blocks open to ordinary users in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes. Widening first keeps the product from overflowing a narrower type.
    return std::uint64_t{space.f_bavail} * space.f_frsize;
}

// Runs before the first write, so a backup that declares too much fails with "no space" and leaves
// the destination untouched. Entries that the restore later skips are counted too, and those
// without a declared size add nothing.
BackupStep check_room(zip_t* archive, zip_int64_t count, const std::filesystem::path& destination) {
    std::uint64_t declared = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0)
            return std::unexpected(archive_error_text(zip_get_error(archive)));
        if ((stat.valid & ZIP_STAT_SIZE) != 0) declared += stat.size;
    }
    const auto room = free_space_at(destination);
    if (!room) return std::unexpected(room.error());
    if (declared > *room) return os_failure(ENOSPC);
    return {};
}

BackupStep copy_entry(zip_file_t* entry, int fd, std::uint64_t declared) {
    std::vector<std::uint8_t> buffer(kRestoreCopyBytes);
    std::uint64_t copied = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(archive_error_text(zip_file_get_error(entry)));
        if (got == 0) return {};
        copied += static_cast<std::uint64_t>(got);
        // The room check relied on the declared sizes, so an entry that unpacks to more is stopped
        // before the surplus chunk is written.
        if (copied > declared)
            return std::unexpected("invalid Zip archive: entry longer than its declared size");
        // write may take fewer bytes than offered, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
            const ssize_t written =
                ::write(fd, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return os_failure(errno);
            done += static_cast<std::size_t>(written);
        }
    }
}

BackupStep restore_file(zip_t* archive, zip_uint64_t index, const std::filesystem::path& output) {
    zip_stat_t stat;
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0)
        return std::unexpected(archive_error_text(zip_get_error(archive)));
    // The entry's folders are made here because an archive may list a file without listing its
    // folder first.
    if (auto parents = make_folders(output.parent_path()); !parents) return parents;
    OpenEntry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return std::unexpected(archive_error_text(zip_get_error(archive)));
    // A link standing at the path is replaced, never followed.
    if (::unlink(output.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        return os_failure(errno);
    // O_NOFOLLOW makes the open fail if a link appears at the path after the unlink. The mode is
    // 0600 whatever the archive says.
    FileCloser file{
        ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return os_failure(errno);
    // Without a declared size the limit is 0, so such an entry passes only when it is empty.
    return copy_entry(entry.get(), file.fd, (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0);
}

}  // namespace

// Turns a stored name into a relative path, or nothing when it is absolute, climbs above its start
// or names no place. Both slashes separate parts: "a/./b\..\c" gives "a/c", while "a/../../x" and
// "a/.." give nothing.
std::optional<std::filesystem::path> backup_entry_name(std::string_view raw) {
    if (raw.empty() || raw.contains('\0')) return std::nullopt;
    if (raw.front() == '/' || raw.front() == '\\') return std::nullopt;
    std::vector<std::string_view> parts;
    while (!raw.empty()) {
        const std::size_t end = raw.find_first_of("/\\");
        const std::string_view part = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        if (part.empty() || part == ".") continue;
        // A drive wherever the name's first part falls: "./C:x" and "a/../C:x" as "C:x".
        if (parts.empty() && part.size() >= 2 && part[1] == ':') return std::nullopt;
        if (part == "..") {
            // Nothing is left to step back from, so the name would leave the destination.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    std::filesystem::path name;
    for (const std::string_view part : parts) name /= part;
    return name;
}

// Replaces whatever file is at the archive path. On failure the partial archive stays there for
// the caller to deal with.
std::expected<void, std::string> write_backup_zip(const std::filesystem::path& data_folder,
                                                  const std::filesystem::path& archive) {
    FileCloser file{::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (file.fd < 0) return os_failure(errno);
    // Marked before the first byte is written, so an export cut short already carries the mark.
    engine::mark_export_temporary(archive);
    transfer::ZipWriter writer(file.fd, transfer::dos_time_of(std::time(nullptr)),
                               transfer::ZipCompression::Deflate);
    auto written = zip_add_folder(writer, data_folder, data_folder);
    if (written) written = writer.finish();
    if (!written) return std::unexpected(std::string(kArchiveIoPrefix) + written.error());
    // On the disk before the backup is said to be written.
    if (::fsync(file.fd) != 0) return os_failure(errno);
    // close can still report a write error, so it is checked here. The exchange sets fd to -1
    // first, so that the destructor does not close it again.
    if (::close(std::exchange(file.fd, -1)) != 0) return os_failure(errno);
    return {};
}

// Restores over what the destination already holds: files named in the archive are replaced,
// others are left as they are.
std::expected<void, std::string> extract_backup_zip(const std::filesystem::path& archive_path,
                                                    const std::filesystem::path& destination) {
    const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    int code = 0;
    // ZIP_CHECKCONS adds consistency checks on opening. On success the archive owns fd; on failure
    // it is still ours to close.
    OpenArchive archive(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        ::close(fd);
        return std::unexpected(archive_error_text(code));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (auto room = check_room(archive.get(), count, destination); !room) return room;
    for (zip_int64_t at = 0; at < count; ++at) {
        const auto index = static_cast<zip_uint64_t>(at);
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (raw == nullptr)
            return std::unexpected(archive_error_text(zip_get_error(archive.get())));
        const auto name = backup_entry_name(raw);
        // An entry whose name gives no usable path is skipped and does not fail the restore.
        if (!name) continue;
        const std::filesystem::path output = destination / *name;
        switch (entry_kind(archive.get(), index, raw)) {
            case EntryKind::Folder:
                if (auto made = make_folders(output); !made) return made;
                break;
            case EntryKind::File:
                if (auto restored = restore_file(archive.get(), index, output); !restored)
                    return restored;
                break;
            // Links, devices and the like are left out, so the restore creates nothing but folders
            // and regular files.
            case EntryKind::Other:
                break;
        }
    }
    // One flush at the end stands in for an fsync per file; if it fails, the restore counts as
    // failed.
    if (const std::error_code flushed = storage::sync_file_system(destination))
        return std::unexpected(os_error_text(flushed));
    return {};
}

// The paths are moved into the closure so that they live as long as the job does, beyond the
// return of this function.
Task<app::JobResult<void>> export_backup_job(boost::asio::any_io_executor pool,
                                             std::filesystem::path data_folder,
                                             std::filesystem::path archive) {
    return run_direct_job(std::move(pool),
                          [data_folder = std::move(data_folder), archive = std::move(archive)] {
                              return write_backup_zip(data_folder, archive);
                          });
}

Task<app::JobResult<void>> import_backup_job(boost::asio::any_io_executor pool,
                                             std::filesystem::path archive,
                                             std::filesystem::path destination) {
    return run_direct_job(std::move(pool),
                          [archive = std::move(archive), destination = std::move(destination)] {
                              return extract_backup_zip(archive, destination);
                          });
}

}  // namespace velmora::commands
