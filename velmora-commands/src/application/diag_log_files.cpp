/*
 * Measures, opens and deletes the diagnostic log for the status commands. Measuring and deleting
 * go through the rotated files, opening takes the current log alone. Each path is first examined
 * with lstat: an entry that is not a regular file adds nothing to the size and makes the other two
 * fail. Both have a second way: opening falls back to the folder, deleting to emptying the file in
 * place.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/application/diag_log_files.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kNotARegularFile = "non è un file normale";

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

// The reason is used twice: as the "errore" parameter for the translated text and at the end of
// the Italian one, as in "Impossibile aprire il log: non è un file normale".
std::string log_error(std::string_view key, std::string_view italian, std::string_view why) {
    const app::ErrorParameter parameters[] = {{"errore", why}};
    return app::i18n_error(key, parameters, std::string(italian) + std::string(why));
}

std::string opening_error(std::string_view why) {
    return log_error("err.log.apertura", "Impossibile aprire il log: ", why);
}

std::string cleaning_error(std::string_view why) {
    return log_error("err.log.pulizia", "Impossibile ripulire il log: ", why);
}

// What is at the path itself, links not followed; none when nothing is there.
std::optional<struct stat> entry_at(const std::filesystem::path& path) {
    // An entry that cannot be examined gives none as well; open_diag_log then tries to create it
    // and reports that error.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// A new empty log; an error text when it cannot be made. One made meanwhile by a writer is
// taken as it is.
std::expected<void, std::string> create_empty(const std::filesystem::path& path) {
    // O_EXCL makes the check and the creation one step, so an existing file is left untouched and
    // EEXIST counts as success. The mode 0666 is narrowed by the process's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
    if (fd >= 0) ::close(fd);
    return {};
}

// Empties a regular file in place, refusing what is not one (a link, a device, a pipe).
std::expected<void, std::string> empty_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a reader when the path is a pipe. The type is
    // then checked on the descriptor, so the file examined is the file truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat info {};
    // Kept aside so that every outcome reaches the close below; the errno text is taken before
    // that close can change errno.
    std::optional<std::string> failure;
    if (::fstat(fd, &info) != 0) {
        failure = errno_text(errno);
    } else if (!S_ISREG(info.st_mode)) {
        failure = std::string(kNotARegularFile);
    } else if (::ftruncate(fd, 0) != 0) {
        failure = errno_text(errno);
    }
    ::close(fd);
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

}  // namespace

std::uint64_t diag_log_bytes() {
    std::uint64_t total = 0;
    for (const auto& path : app::rotated_diag_log_path()) {
        const auto entry = entry_at(path);
        if (entry && S_ISREG(entry->st_mode)) total += static_cast<std::uint64_t>(entry->st_size);
    }
    return total;
}

std::expected<std::string, std::string> open_diag_log(const shell::DefaultProgramOpener& open) {
    const std::filesystem::path path = app::diag_log_path();
    // The result is dropped because a folder still missing makes create_empty fail, and that error
    // is reported.
    if (path.has_parent_path()) (void)app::create_private_folders(path.parent_path());
    if (const auto entry = entry_at(path)) {
        if (!S_ISREG(entry->st_mode)) return std::unexpected(opening_error(kNotARegularFile));
    } else if (auto created = create_empty(path); !created) {
        return std::unexpected(
            log_error("err.log.creazione", "Impossibile creare il log: ", created.error()));
    }
    // The reason for this first failure is not passed on: the folder is tried, and only its
    // failure reaches the user.
    if (!open(path.string())) {
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
        if (auto opened = open(folder.string()); !opened)
            return std::unexpected(opening_error(opened.error()));
    }
    return state::replace_invalid_utf8(path.string());
}

// Returns the bytes freed: files of 1000 and 500 bytes give 1500. The first failure stops the
// loop, and the files already deleted stay deleted.
std::expected<std::uint64_t, std::string> delete_diag_log() {
    std::uint64_t total = 0;
    for (const auto& path : app::rotated_diag_log_path()) {
        const auto entry = entry_at(path);
        if (!entry) continue;
        if (!S_ISREG(entry->st_mode)) return std::unexpected(cleaning_error(kNotARegularFile));
        // Removing a file needs write access to its folder, emptying it only to the file, so the
        // second can work where the first is refused.
        if (::unlink(path.c_str()) != 0) {
            if (auto emptied = empty_file(path); !emptied)
                return std::unexpected(cleaning_error(emptied.error()));
        }
        total += static_cast<std::uint64_t>(entry->st_size);
    }
    return total;
}

}  // namespace velmora::commands
