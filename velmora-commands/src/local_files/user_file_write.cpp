/*
 * Writes a user's file so that the target name changes only once the content is complete. Opening
 * creates a temporary beside the target, appends fill it, and the commit flushes it and renames it
 * over the target. A failed append or an abandoned writer removes the temporary and leaves the
 * target as it was. After a failure or a commit the writer is spent and must not be appended to or
 * committed again.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <system_error>
#include <utility>
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::commands {
namespace {

// Call this straight after the failing call, since any later one may overwrite errno.
std::string errno_text() {
    return std::error_code(errno, std::system_category()).message();
}

// Staying in the target's folder keeps the later rename within one directory, so it replaces the
// name in a single step instead of copying.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    std::array<std::uint8_t, 8> random{};
    crypto::random_bytes(random);
    return target.parent_path() / (".velmora-" + state::to_hex(random) + ".tmp");
}

// A write may take fewer bytes than asked: if 4 of 10 go out, the span shrinks to the last 6 and
// the loop goes on. An interrupted call is retried, and empty input succeeds without a write.
std::expected<void, std::string> write_every_byte(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

// Refuses relative paths, paths ending in a slash, which have no file name, and any dot component:
// "/a/../b" fails although it could be resolved.
bool is_user_file_target(const std::filesystem::path& target) {
    if (!target.is_absolute() || !target.has_filename()) return false;
    for (const std::filesystem::path& part : target) {
        if (part == "." || part == "..") return false;
    }
    return true;
}

std::expected<UserFileWriter, std::string> UserFileWriter::open(const std::filesystem::path& target,
                                                                FileAccess access) {
    if (!is_user_file_target(target)) return std::unexpected(std::string(kInvalidTargetText));
    std::filesystem::path temporary = temporary_beside(target);
    // Noted before the file exists, so there is no moment when the temporary is on disk but
    // unrecorded. The writer then holds the note as long as it lives.
    auto noted = engine::note_export_temporaries({temporary});
    if (!noted) return std::unexpected(noted.error().message());
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    // O_EXCL makes an existing name an error rather than a file to overwrite, and 0666 is still
    // narrowed by the process umask.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno_text());
    engine::mark_export_temporary(temporary);
    return UserFileWriter(target, std::move(temporary), std::move(*noted), fd);
}

UserFileWriter::UserFileWriter(std::filesystem::path target, std::filesystem::path temporary,
                               engine::NotedTemporaries noted, int fd)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      noted_(std::move(noted)),
      fd_(fd) {}

// The source is left with an empty path and fd -1, so its destructor neither closes nor deletes
// what now belongs to the new writer.
UserFileWriter::UserFileWriter(UserFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      noted_(std::move(other.noted_)),
      fd_(std::exchange(other.fd_, -1)) {}

UserFileWriter::~UserFileWriter() {
    discard();
}

std::expected<void, std::string> UserFileWriter::append(std::span<const std::uint8_t> bytes) {
    assert(fd_ >= 0 && "append after a failure or the commit");
    auto written = write_every_byte(fd_, bytes);
    if (!written) discard();
    return written;
}

std::expected<void, std::string> UserFileWriter::commit() {
    assert(fd_ >= 0 && "commit after a failure or a commit");
    std::expected<void, std::string> done;
    // Flushed before the rename, so a crash cannot leave the target name on content that never
    // reached the disk. The first error is the one kept, but the descriptor is closed either way.
    if (::fsync(fd_) != 0) done = std::unexpected(errno_text());
    if (::close(std::exchange(fd_, -1)) != 0 && done) done = std::unexpected(errno_text());
    if (done && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        done = std::unexpected(errno_text());
    if (!done) {
        discard();
        return done;
    }
    // The temporary's name is gone after the rename; clearing it keeps the destructor from trying
    // to unlink it.
    temporary_.clear();
    engine::unmark_exported_file(target_);
    // By now the target is already replaced, so an error from here means the rename may not be
    // durable, not that the old file is still there.
    if (const std::error_code synced = storage::sync_folder(target_.parent_path()))
        return std::unexpected(synced.message());
    return {};
}

// Harmless to repeat: both members are reset as they are used, so the destructor can run it after
// a failed append or commit.
void UserFileWriter::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) (void)storage::unlink_file(std::exchange(temporary_, {}));
}

std::expected<void, std::string> write_user_file(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes,
                                                 FileAccess access) {
    auto writer = UserFileWriter::open(target, access);
    if (!writer) return std::unexpected(std::move(writer.error()));
    if (auto written = writer->append(bytes); !written) return written;
    return writer->commit();
}

Task<app::JobResult<void>> write_text_file_job(boost::asio::any_io_executor pool,
                                               std::filesystem::path target, std::string text) {
    return run_direct_job(
        std::move(pool), [target = std::move(target), text = std::move(text)]() mutable {
            const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            auto written = write_user_file(target, bytes, FileAccess::OwnerOnly);
            // The lambda owns this copy and wipes it whether or not the write succeeded, which is
            // why it is mutable.
            crypto::wipe_copy(text);
            return written;
        });
}

}  // namespace velmora::commands
