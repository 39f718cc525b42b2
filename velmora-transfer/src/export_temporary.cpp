/*
 * Clears a leftover export temporary so that its path can be used again. A regular file is removed
 * only if it is empty, carries the export mark or begins with the caller's bytes; otherwise the
 * user is asked to move it. A missing path, a link or a folder is left alone and answered as
 * success, so success does not prove the path is free.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/transfer/export_temporary.hpp>

namespace velmora::transfer {

namespace {

bool begins_with(const std::filesystem::path& path, std::span<const unsigned char> start,
                 std::uint64_t size) {
    // An empty start would match every file, so it matches none.
    if (start.empty() || size < start.size()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> head(start.size());
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    // A short read counts as no match, which keeps the file.
    return got == static_cast<ssize_t>(start.size()) && std::ranges::equal(head, start);
}

}  // namespace

std::expected<void, std::string> clear_export_temporary(const std::filesystem::path& temporary,
                                                        std::span<const unsigned char> own_start) {
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const bool ours = size == 0 || engine::carries_export_mark(temporary) ||
                      begins_with(temporary, own_start, size);
    if (!ours) {
        return std::unexpected(fmt::format(
            "il file «{}» accanto alla destinazione non è di un'esportazione di Velmora: "
            "spostalo o rinominalo, poi riprova",
            state::replace_invalid_utf8(temporary.filename().string())));
    }
    // A file that vanished since the lstat is already the wanted result.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(std::error_code(errno, std::system_category()).message());
    return {};
}

}  // namespace velmora::transfer
