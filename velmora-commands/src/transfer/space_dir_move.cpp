#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <velmora/app/data_folder.hpp>
#include <velmora/commands/local_files/local_folders.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>
#include <velmora/commands/transfer/space_dir_move.hpp>
#include <velmora/state/local_space_entries.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::commands {
namespace {

std::unexpected<std::string> copy_failure(int error) {
    return std::unexpected(os_error_text(std::error_code(error, std::system_category())));
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The system's file copy, except that the copy is readable by this user only (0600) from the
// moment it exists, as a restored backup's files are. Anything but a regular file is refused.
std::expected<void, std::string> copy_private_file(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination) {
    // Non-blocking, so that a FIFO is looked at and refused instead of waited on.
    const Descriptor in{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return copy_failure(errno);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return copy_failure(errno);
    if (!S_ISREG(info.st_mode)) return copy_failure(ENOTSUP);
    auto created = storage::create_fresh_file(destination, 0600);
    if (!created) return std::unexpected(os_error_text(created.error()));
    Descriptor out{*created};
    for (;;) {
        const ssize_t sent = ::sendfile(out.fd, in.fd, nullptr, std::size_t{1} << 30);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return copy_failure(errno);
        if (sent == 0) break;
    }
    if (::close(std::exchange(out.fd, -1)) != 0) return copy_failure(errno);
    return {};
}

void remove_space_entries(const std::filesystem::path& folder) {
    for (const std::string_view entry : state::kLocalSpaceEntries) remove_path(folder / entry);
}

std::expected<void, std::string> copy_space_entry(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(source, error);
    if (error || !std::filesystem::exists(status)) return {};  // not in the old folder
    if (auto made = app::create_private_folders(destination.parent_path()); !made)
        return std::unexpected(os_error_text(made.error()));
    if (std::filesystem::is_directory(status)) return copy_dir_recursive(source, destination);
    return copy_private_file(source, destination);
}

// Whether `inner` is `outer` or lies below it (both absolute, normalised, no trailing "/").
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    return std::ranges::mismatch(outer, inner).in1 == outer.end();
}

}  // namespace

std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination) {
    if (auto made = app::create_private_folders(destination); !made)
        return std::unexpected(os_error_text(made.error()));
    std::error_code error;
    std::filesystem::directory_iterator entries(source, error);
    if (error) return std::unexpected(os_error_text(error));
    for (const std::filesystem::directory_entry& entry : entries) {
        const auto target = destination / entry.path().filename();
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            auto copied = copy_dir_recursive(entry.path(), target);
            if (!copied) return copied;
            continue;
        }
        if (auto copied = copy_private_file(entry.path(), target); !copied) return copied;
    }
    return {};
}

SpaceCopy::SpaceCopy(std::filesystem::path from, std::filesystem::path to)
    : from_(std::move(from)), to_(std::move(to)) {}

SpaceCopy::SpaceCopy(SpaceCopy&& other) noexcept
    : from_(std::move(other.from_)),
      to_(std::move(other.to_)),
      settled_(std::exchange(other.settled_, true)) {}

SpaceCopy::~SpaceCopy() {
    if (!settled_) remove_space_entries(to_);
}

void SpaceCopy::commit() {
    settled_ = true;
    remove_space_entries(from_);
}

std::expected<SpaceCopy, std::string> move_space_dir(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
    SpaceCopy copy(from, to);
    for (const std::string_view entry : state::kLocalSpaceEntries) {
        auto copied = copy_space_entry(from / entry, to / entry);
        if (!copied) return std::unexpected(std::move(copied.error()));
    }
    return copy;
}

std::optional<std::string> move_target_refusal(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
    const bool inside_an_entry =
        std::ranges::any_of(state::kLocalSpaceEntries,
                            [&](std::string_view entry) { return lies_within(to, from / entry); });
    if (inside_an_entry || (to != from && lies_within(from, to))) {
        return os_error_text(std::make_error_code(std::errc::invalid_argument));
    }
    return std::nullopt;
}

}  // namespace velmora::commands
