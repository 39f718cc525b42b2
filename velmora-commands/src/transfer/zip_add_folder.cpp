/*
 * Adds the content of a folder to a ZIP writer, under names relative to a base folder.
 * zip_add_folder resolves both paths and opens the listing; zip_add_listing passes each entry to
 * zip_add_entry, which sends files to zip_add_file and folders to zip_add_subfolder, and that one
 * comes back to zip_add_listing. The first failure ends the whole walk and is returned as it is.
 * Entries already written by then are not taken back here, so the caller has to deal with an
 * incomplete archive.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>
#include <velmora/commands/transfer/zip_add_folder.hpp>

namespace velmora::commands {
namespace {

using transfer::ZipWriter;
using ZipWalk = std::expected<void, std::string>;

// Read at most 64 KiB at a time, so that the memory used does not grow with the file.
constexpr std::size_t kZipCopyBytes = 64 * 1024;
// Reported when the size differs from the declared one and when the opened path is no longer a
// regular file.
constexpr std::string_view kZipFileChanged = "file cambiato durante la copia";

std::unexpected<std::string> zip_walk_failure(std::string_view what, const std::error_code& error) {
    return std::unexpected(std::string(what) + ": " + error.message());
}

// Takes errno by value, so it is read before building the text can change it.
std::unexpected<std::string> zip_walk_failure(std::string_view what, int error) {
    return zip_walk_failure(what, std::error_code(error, std::system_category()));
}

// Both paths canonical.
bool zip_lies_inside(const std::filesystem::path& folder, const std::filesystem::path& base) {
    // Compares component by component, so "/a/bc" is not inside "/a/b". Equal paths count as
    // inside, which lets the base itself be archived.
    return std::ranges::mismatch(base, folder).in1 == base.end();
}

// Copies exactly `size` bytes: a file that ends early or goes on past them has changed.
ZipWalk zip_copy_bytes(ZipWriter& writer, int fd, std::uint64_t size) {
    std::vector<std::uint8_t> buffer(kZipCopyBytes);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came; nothing is lost by reading again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return zip_walk_failure("lettura di un file non riuscita", errno);
        if (got == 0) break;
        const auto count = static_cast<std::size_t>(got);
        // Tested before the write, so the writer is not handed more bytes than the entry declared.
        // With a size of 10, a first read of 12 bytes fails here with nothing written.
        if (copied + count > size) return std::unexpected(std::string(kZipFileChanged));
        if (auto written = writer.write({buffer.data(), count}); !written) return written;
        copied += count;
    }
    // The file ended early, for example after 60 bytes of a declared 100.
    if (copied != size) return std::unexpected(std::string(kZipFileChanged));
    return {};
}

ZipWalk zip_add_file(ZipWriter& writer, const std::filesystem::path& path,
                     const std::string& name) {
    // The listing said a regular file; what is opened must still be one, and never a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A link put in the file's place since the listing fails here, because O_NOFOLLOW refuses to
    // open it.
    if (fd < 0) return zip_walk_failure("apertura di un file non riuscita", errno);
    struct stat opened;
    // Asks the open descriptor, not the path, so that type and size belong to the very file that
    // is read below.
    if (::fstat(fd, &opened) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return zip_walk_failure("esame di un file non riuscito", error);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string(kZipFileChanged));
    }
    // Declares the size before any content is read; zip_copy_bytes then holds the file to it.
    auto added = writer.begin_entry(name, static_cast<std::uint64_t>(opened.st_size));
    if (added) added = zip_copy_bytes(writer, fd, static_cast<std::uint64_t>(opened.st_size));
    ::close(fd);
    if (!added) {
        (void)writer.abandon_entry();  // the failure to report is the first one
        return added;
    }
    return writer.end_entry();
}

// Declared ahead because listing, entry and subfolder call one another in a circle.
ZipWalk zip_add_listing(ZipWriter& writer, const std::filesystem::path& base,
                        std::filesystem::directory_iterator listing);

// The restore reads "\" as a separator and skips a name that starts with a drive: such a name
// would not come back as it is, so it is refused rather than changed or lost.
ZipWalk zip_name_comes_back(std::string_view name) {
    // A backslash is an ordinary character in a Linux file name, so such names can occur. The
    // whole relative name is tested, folders included.
    if (name.contains('\\'))
        return std::unexpected(
            "nome della voce con \"\\\", che il ripristino leggerebbe come separatore di cartelle");
    // Looks at the start of the name only, whatever the first character is: "C:x" is refused,
    // while "dir/C:x" passes.
    if (name.size() >= 2 && name[1] == ':')
        return std::unexpected(
            "nome della voce che inizia come un'unità (\"C:\"), che il ripristino salterebbe");
    return {};
}

// Listed before its entry is written, so that a folder that cannot be listed adds nothing.
ZipWalk zip_add_subfolder(ZipWriter& writer, const std::filesystem::path& base,
                          const std::filesystem::path& path, const std::string& name) {
    std::error_code error;
    std::filesystem::directory_iterator listing(path, error);
    if (error) return zip_walk_failure("lettura di una cartella non riuscita", error);
    // The trailing slash is how a ZIP marks a folder. With an entry of its own, even an empty
    // folder is kept.
    if (auto added = writer.begin_entry(name + "/", 0); !added) return added;
    if (auto ended = writer.end_entry(); !ended) return ended;
    // The open listing is handed on, so one directory stays open for each level of depth.
    return zip_add_listing(writer, base, std::move(listing));
}

ZipWalk zip_add_entry(ZipWriter& writer, const std::filesystem::path& base,
                      const std::filesystem::directory_entry& entry) {
    std::error_code error;
    // The status of the entry itself, without following links: a link to a folder is therefore
    // left out below, and the walk cannot leave the tree or go round in circles through it.
    const std::filesystem::file_status status = entry.symlink_status(error);
    if (error) return zip_walk_failure("esame di una voce non riuscito", error);
    const std::filesystem::file_type type = status.type();
    // Links, FIFOs, sockets and devices are left out.
    if (type != std::filesystem::file_type::directory &&
        type != std::filesystem::file_type::regular)
        return {};
    // A purely textual step that works because the entry's path begins with the canonical base:
    // with the base "/srv/d", "/srv/d/a/b.txt" becomes "a/b.txt".
    const std::string name = entry.path().lexically_relative(base).generic_string();
    if (auto named = zip_name_comes_back(name); !named) return named;
    if (type == std::filesystem::file_type::directory)
        return zip_add_subfolder(writer, base, entry.path(), name);
    return zip_add_file(writer, entry.path(), name);
}

ZipWalk zip_add_listing(ZipWriter& writer, const std::filesystem::path& base,
                        std::filesystem::directory_iterator listing) {
    std::error_code error;
    while (listing != std::filesystem::directory_iterator()) {
        if (auto added = zip_add_entry(writer, base, *listing); !added) return added;
        // The form with an error code, since ++ would throw. On failure the iterator becomes the
        // end iterator, so without the check below a listing cut short would pass for a complete
        // one.
        listing.increment(error);
        if (error) return zip_walk_failure("lettura di una cartella non riuscita", error);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> zip_add_folder(ZipWriter& writer,
                                                const std::filesystem::path& base,
                                                const std::filesystem::path& folder) {
    std::error_code error;
    // Both paths are resolved, links included, so that the comparison and the relative names work
    // on the same form. Each must exist, or canonical fails.
    const std::filesystem::path real_base = std::filesystem::canonical(base, error);
    if (error) return zip_walk_failure("cartella di base non raggiungibile", error);
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, error);
    if (error) return zip_walk_failure("cartella da archiviare non raggiungibile", error);
    if (!zip_lies_inside(real_folder, real_base)) {
        return std::unexpected("la cartella da archiviare non è dentro la cartella di base");
    }
    std::filesystem::directory_iterator listing(real_folder, error);
    if (error) return zip_walk_failure("lettura di una cartella non riuscita", error);
    // The folder itself gets no entry, but its path below the base opens every name: with the base
    // "/d" and the folder "/d/foto", the file "a.jpg" is stored as "foto/a.jpg".
    return zip_add_listing(writer, real_base, std::move(listing));
}

}  // namespace velmora::commands
