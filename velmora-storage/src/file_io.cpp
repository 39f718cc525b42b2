/*
 * Reads, writes, copies and wipes whole files through POSIX descriptors, reporting failures as
 * error codes. Writers create their file exclusively and loop until all bytes are out; the durable
 * ones then flush the file, put it under its final name and flush the folder, in that order, so
 * that a name does not outlive its contents in a crash. The durable flushes come in as a pair of
 * functions, with fsync as the system's choice. Cleanup keeps the first error: later failures of
 * close or unlink do not replace it.
 */
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <velmora/storage/file_io.hpp>

namespace velmora::storage {

namespace {

constexpr std::size_t kZeroPieceBytes = 1 << 20;

// A file made at a name where nothing may stand yet.
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Distinct temporary names for the durable writes of one process.
std::atomic<std::uint64_t> durable_write_counter{0};

// Has to be called straight after the failing call, since a later close or unlink may change
// errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// One write may take only part of the bytes, so the span shrinks by what was accepted until it is
// empty. An interrupted call is simply repeated.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Reads to the end of the file; `bytes` starts sized one past the `expected` length so that a
// file that did not grow ends in one short read, which brings that length: its end is reached
// without a read that finds nothing.
std::error_code read_all(int fd, std::vector<std::uint8_t>& bytes,
                         std::optional<std::size_t> expected) {
    std::size_t filled = 0;
    for (;;) {
        // Reached at once when the size is unknown, and later when a file outgrew its expected
        // length. Doubling from at least 4096 keeps the number of reads low.
        if (filled == bytes.size()) bytes.resize(std::max<std::size_t>(2 * filled, 4096));
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        // With 10 bytes expected the buffer holds 11: a read of 10 stops here, while a grown file
        // fills all 11 and goes on. Without an expected length this comparison is false and only
        // an empty read ends the loop.
        if (filled == expected && filled < bytes.size()) break;
    }
    // Drops the spare byte and the unused growth.
    bytes.resize(filled);
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    struct stat info {};
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> expected;
    // Pipes and devices have no useful size, so for them `expected` stays empty and read_all grows
    // the buffer as it goes. A regular file that reports size 0 is still read in full, starting
    // with the one spare byte.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        expected = static_cast<std::size_t>(info.st_size);
        bytes.resize(*expected + 1);
    }
    const std::error_code error = read_all(fd, bytes, expected);
    ::close(fd);
    if (error) return std::unexpected(error);
    return bytes;
}

// Returns how many bytes were read, or file_too_large when the file holds more than the buffer;
// the buffer has been filled by then.
std::expected<std::size_t, std::error_code> read_file_into(const std::filesystem::path& path,
                                                           std::span<std::uint8_t> buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::size_t filled = 0;
    std::error_code error;
    // A full buffer is followed by a one-byte read: it tells a file that fits from a longer one.
    std::uint8_t beyond = 0;
    for (;;) {
        // For a 4-byte buffer, a 4-byte file fills it and the probe finds the end, so 4 is
        // returned; a fifth byte makes the probe report file_too_large. An empty buffer goes
        // straight to the probe.
        const bool full = filled == buffer.size();
        const ssize_t got = full ? ::read(fd, &beyond, 1)
                                 : ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = last_error();
        if (got > 0 && full) error = std::make_error_code(std::errc::file_too_large);
        if (got <= 0 || full) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (error) return std::unexpected(error);
    return filled;
}

namespace {

// create_fresh_file for `path` read from the folder `folder_fd` (AT_FDCWD: the working folder).
std::expected<int, std::error_code> create_fresh_file_at(int folder_fd, const char* path,
                                                         mode_t mode) {
    // O_EXCL refuses a name that is taken, even by a symbolic link, so nothing is written through
    // a link to some other file.
    constexpr int kFreshFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Most names are new: what stands there is looked at only when the exclusive open meets it.
    int fd = ::openat(folder_fd, path, kFreshFile, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat info {};
    // Looks at the link itself, not its target. Folders, devices and pipes are not replaced; they
    // are reported as EEXIST.
    const bool replaceable = ::fstatat(folder_fd, path, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                             (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode));
    if (!replaceable) return std::unexpected(std::error_code(EEXIST, std::system_category()));
    // Removing the old name instead of truncating leaves the old contents to those who still have
    // the file open or linked elsewhere. ENOENT means someone else removed it first, which serves
    // as well.
    if (::unlinkat(folder_fd, path, 0) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    // Tried once more only: if another writer takes the name in between, its EEXIST goes back to
    // the caller.
    fd = ::openat(folder_fd, path, kFreshFile, mode);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
}

// Serves files and folders alike, as fsync takes a descriptor of either kind.
std::error_code flush_descriptor(int fd) {
    return ::fsync(fd) == 0 ? std::error_code{} : last_error();
}

// The durable write of `bytes` at the new `name` in the open folder, straight at that name.
std::error_code write_new_durably_in(int folder_fd, const std::string& name,
                                     std::span<const std::uint8_t> bytes, DurableFlushes flushes) {
    const int fd = ::openat(folder_fd, name.c_str(), kNewFile, 0666);
    if (fd < 0) return last_error();
    std::error_code error = write_all(fd, bytes);
    // The file is flushed before the folder, so the entry is not made durable ahead of the bytes
    // it names.
    if (!error) error = flushes.file(fd);
    if (::close(fd) != 0 && !error) error = last_error();
    // Takes away the partly written file, so that a failed write does not leave the name occupied.
    if (error) {
        ::unlinkat(folder_fd, name.c_str(), 0);
        return error;
    }
    // A new name is durable only once its folder is flushed. If that fails the error is returned,
    // but the complete file stays in place.
    return flushes.folder(folder_fd);
}

// The durable write of `bytes` under `name` in the open folder, through `temporary` there.
std::error_code write_durably_in(int folder_fd, const std::string& name,
                                 const std::string& temporary, std::span<const std::uint8_t> bytes,
                                 DurableFlushes flushes) {
    const auto created = create_fresh_file_at(folder_fd, temporary.c_str(), 0666);
    if (!created) return created.error();
    std::error_code error = write_all(*created, bytes);
    // Must come before the rename: otherwise a crash could leave `name` pointing at contents that
    // never reached the disk.
    if (!error) error = flushes.file(*created);
    if (::close(*created) != 0 && !error) error = last_error();
    // The rename swaps the file in as one step, so readers see either the old contents or the new,
    // not a mixture.
    if (!error && ::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0)
        error = last_error();
    if (error) {
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        return error;
    }
    return flushes.folder(folder_fd);
}

// copy_file_flushed from the open source.
std::error_code copy_regular_file(int in, const std::filesystem::path& destination, mode_t mode) {
    struct stat info {};
    if (::fstat(in, &info) != 0) return last_error();
    // Checked before the destination is touched, so a refused source does not cost an existing
    // file at that path.
    if (!S_ISREG(info.st_mode)) return {ENOTSUP, std::system_category()};
    const auto created = create_fresh_file_at(AT_FDCWD, destination.c_str(), mode);
    if (!created) return created.error();
    std::error_code error;
    for (;;) {
        // With a null offset, sendfile advances the source's own position, so each round continues
        // where the last one stopped. Zero marks the end of the source.
        const ssize_t sent = ::sendfile(*created, in, nullptr, std::size_t{1} << 30);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) error = last_error();
        if (sent <= 0) break;
    }
    if (!error) error = flush_descriptor(*created);
    if (::close(*created) != 0 && !error) error = last_error();
    return error;
}

std::expected<int, std::error_code> open_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
}

std::error_code flush_folder(const std::filesystem::path& folder, DurableFlushes flushes) {
    const auto opened = open_folder(folder);
    if (!opened) return opened.error();
    const std::error_code error = flushes.folder(*opened);
    ::close(*opened);
    return error;
}

}  // namespace

// Gives an empty file open for writing, in place of a regular file or link that stood there. The
// caller owns the descriptor.
std::expected<int, std::error_code> create_fresh_file(const std::filesystem::path& path,
                                                      mode_t mode) {
    return create_fresh_file_at(AT_FDCWD, path.c_str(), mode);
}

std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           Flush flush) {
    // On a later failure the partial file stays where it is; replace_file is the one that removes
    // it.
    const auto created = create_fresh_file(path);
    if (!created) return created.error();
    const int fd = *created;
    std::error_code error = write_all(fd, bytes);
    if (!error && flush == Flush::Yes && ::fsync(fd) != 0) error = last_error();
    if (::close(fd) != 0 && !error) error = last_error();
    return error;
}

// Fails if something already stands at the path. On success the file is still open and not yet
// flushed, and the caller has to close it.
std::expected<int, std::error_code> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), kNewFile, 0666);
    if (fd < 0) return std::unexpected(last_error());
    if (const std::error_code error = write_all(fd, bytes); error) {
        ::close(fd);
        unlink_file(path);
        return std::unexpected(error);
    }
    return fd;
}

std::error_code replace_file(const std::filesystem::path& target,
                             const std::filesystem::path& temporary,
                             std::span<const std::uint8_t> bytes, Flush flush) {
    std::error_code error = write_file(temporary, bytes, flush);
    // Both paths must lie on the same file system, because rename cannot cross from one to
    // another. The folder is not flushed here even with Flush::Yes, so a durable name also needs
    // sync_folder.
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
    if (error) unlink_file(temporary);
    return error;
}

DurableFlushes system_flushes() {
    return {.file = &flush_descriptor, .folder = &flush_descriptor};
}

std::error_code write_file_durably(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes, DurableFlushes flushes) {
    const std::string name = target.filename().native();
    // For target a.bin, process 42 and counter 0 this builds .a.bin.tmp42-0. The process id keeps
    // processes apart and the counter the threads within one. Being in the target's folder, the
    // file can be renamed into place.
    std::string temporary = ".";
    temporary += name;
    temporary += ".tmp";
    temporary += std::to_string(::getpid());
    temporary += '-';
    temporary += std::to_string(durable_write_counter.fetch_add(1));
    // Held open through all steps, so that the create, rename and flush act on one folder even if
    // its path changes meanwhile.
    const auto folder = open_folder(target.parent_path());
    if (!folder) return folder.error();
    const std::error_code error = write_durably_in(*folder, name, temporary, bytes, flushes);
    ::close(*folder);
    return error;
}

std::error_code write_new_file_durably(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> bytes,
                                       DurableFlushes flushes) {
    const auto folder = open_folder(target.parent_path());
    if (!folder) return folder.error();
    const std::error_code error =
        write_new_durably_in(*folder, target.filename().native(), bytes, flushes);
    ::close(*folder);
    // A free name is written directly, sparing the rename. A taken one is found by the exclusive
    // open before any bytes are written, and the replacing path takes over.
    if (error == std::errc::file_exists) return write_file_durably(target, bytes, flushes);
    return error;
}

std::error_code create_folders_durably(const std::filesystem::path& folder, mode_t mode,
                                       DurableFlushes flushes) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    // Parents come first: for a/b, a is made and its parent flushed, then b is made and a flushed.
    // The root is its own parent, which ends the recursion.
    if (const std::filesystem::path parent = folder.parent_path(); parent != folder) {
        if ((error = create_folders_durably(parent, mode, flushes))) return error;
    }
    if (::mkdir(folder.c_str(), mode) != 0) {
        if (errno != EEXIST) return last_error();
        // Made meanwhile by another writer, or something else that stands in the way.
        if (!std::filesystem::is_directory(folder, error))
            return std::make_error_code(std::errc::not_a_directory);
    }
    // Runs even when another writer made the folder, since that writer may not have flushed the
    // entry yet.
    return flush_folder(folder.parent_path(), flushes);
}

std::error_code copy_file_flushed(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, mode_t mode) {
    // Non-blocking, so that a FIFO is looked at and refused instead of waited on.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return last_error();
    // The source is passed on open, so the type check and the copy concern the same file even if
    // the path is replaced meanwhile.
    const std::error_code error = copy_regular_file(in, destination, mode);
    ::close(in);
    return error;
}

// A file that is already gone counts as an error here too; the cleanup calls in this code ignore
// the result.
std::error_code unlink_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    return flush_folder(folder, system_flushes());
}

std::error_code sync_file_system(const std::filesystem::path& folder) {
    const auto opened = open_folder(folder);
    if (!opened) return opened.error();
    // Flushes the whole file system that holds `folder`, not just the files below it.
    const std::error_code error = ::syncfs(*opened) == 0 ? std::error_code{} : last_error();
    ::close(*opened);
    return error;
}

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    // Follows symbolic links, so a dangling link counts as missing, as does a path that cannot be
    // examined.
    return ::stat(path.c_str(), &info) == 0;
}

void overwrite_with_zeros(const std::filesystem::path& path) {
    struct stat info {};
    // Links, other non-regular files and empty files are passed over. Errors are not reported
    // anywhere in this method, so the caller cannot tell whether the zeros were written.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return;
    // Without O_TRUNC the file keeps its length, and the zeros go over the existing range from the
    // start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    auto left = static_cast<std::uint64_t>(info.st_size);
    // One buffer of at most kZeroPieceBytes is reused: a file of two and a half such pieces takes
    // two full writes and one half.
    const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(left, kZeroPieceBytes));
    while (left > 0) {
        const std::size_t piece = std::min<std::uint64_t>(left, zeros.size());
        if (write_all(fd, std::span(zeros).first(piece))) break;
        left -= piece;
    }
    ::fsync(fd);
    ::close(fd);
}

}  // namespace velmora::storage
