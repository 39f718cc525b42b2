#include "file_version_tag.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace velmora::storage {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kSecond + time.tv_nsec;
}

std::int64_t time_grain(const struct stat& info) {
    std::int64_t grain = 1;
    while (grain < kSecond && info.st_mtim.tv_nsec % (grain * 10) == 0 &&
           info.st_ctim.tv_nsec % (grain * 10) == 0) {
        grain *= 10;
    }
    return grain == kSecond ? 2 * kSecond : grain;
}

// The clock file systems take their times from: a change made after this reading is given a time
// no earlier than it.
std::int64_t file_clock_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

}  // namespace

std::expected<std::optional<VersionTag>, std::error_code> file_version_tag(
    const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    const std::int64_t changed = nanoseconds(info.st_ctim);
    if (file_clock_now() < changed + time_grain(info)) return std::nullopt;
    return VersionTag{.words = {static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino),
                                static_cast<std::uint64_t>(info.st_size),
                                static_cast<std::uint64_t>(nanoseconds(info.st_mtim)),
                                static_cast<std::uint64_t>(changed)}};
}

}  // namespace velmora::storage
