/*
 * Writes a user's file so that the target holds either its old content or the whole new one. The
 * bytes go to a temporary file with a random name in the target's folder, are flushed, and take
 * the target's name by a rename; the folder is flushed last. The order matters: renaming before
 * the flush could leave the name on a file whose content has not reached the disk.
 * write_text_file_job does the same on a pool, for a text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <velmora/commands/job_shapes.hpp>
#include <velmora/commands/user_file_write.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::commands {
namespace {

// Reads the current errno, so it must be called before any other call that may change it.
std::string errno_text() {
    return std::error_code(errno, std::system_category()).message();
}

// Placed in the target's own folder because rename cannot cross file systems.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    std::array<std::uint8_t, 8> random{};
    crypto::random_bytes(random);
    return target.parent_path() / (".velmora-" + state::to_hex(random) + ".tmp");
}

std::expected<void, std::string> write_every_byte(int fd, std::span<const std::uint8_t> bytes) {
    // A write may take fewer bytes than offered: if 60 of 100 are accepted, the next round offers
    // the other 40. Empty input skips the loop and leaves an empty file.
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

// The temporary file written whole and flushed; removed again on any failure.
std::expected<void, std::string> write_temporary_file(const std::filesystem::path& temporary,
                                                      std::span<const std::uint8_t> bytes,
                                                      FileAccess access) {
    // The umask narrows 0666 to the user's usual permissions; 0600 leaves out group and others
    // from the moment the file exists.
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    // O_EXCL makes the open fail if the name is already taken, so an existing file or link is not
    // written to.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno_text());
    auto written = write_every_byte(fd, bytes);
    if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text());
    // The close comes first in the condition, so it happens even after a failure; its own error
    // counts only if there was none before.
    if (::close(fd) != 0 && written) written = std::unexpected(errno_text());
    if (!written) (void)storage::unlink_file(temporary);
    return written;
}

}  // namespace

// Accepts an absolute path that ends in a file name and has no "." or ".." component: "/tmp/" and
// "/tmp/../x" are refused. It does not look at the disk.
bool is_user_file_target(const std::filesystem::path& target) {
    if (!target.is_absolute() || !target.has_filename()) return false;
    for (const std::filesystem::path& part : target) {
        if (part == "." || part == "..") return false;
    }
    return true;
}

std::expected<void, std::string> write_user_file(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes,
                                                 FileAccess access) {
    if (!is_user_file_target(target)) return std::unexpected(std::string(kInvalidTargetText));
    const std::filesystem::path temporary = temporary_beside(target);
    // On a failure here the target has not been touched.
    if (auto written = write_temporary_file(temporary, bytes, access); !written) return written;
    // Replaces an existing target in one step. If the target is a link, the link itself is
    // replaced, not the file it points to.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Taken before the unlink, which could overwrite errno.
        const std::string failure = errno_text();
        (void)storage::unlink_file(temporary);
        return std::unexpected(failure);
    }
    // Makes the rename itself durable. An error here is reported although the target already has
    // its new content.
    if (const std::error_code synced = storage::sync_folder(target.parent_path()))
        return std::unexpected(synced.message());
    return {};
}

Task<app::JobResult<void>> write_text_file_job(boost::asio::any_io_executor pool,
                                               std::filesystem::path target, std::string text) {
    // The closure owns the path and the text, so the job does not depend on the caller's
    // variables.
    return run_direct_job(std::move(pool), [target = std::move(target), text = std::move(text)] {
        // A view of the closure's own text, which lives as long as the write.
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return write_user_file(target, bytes, FileAccess::OwnerOnly);
    });
}

}  // namespace velmora::commands
