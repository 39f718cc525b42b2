#include "local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velmora::core {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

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

std::error_code write_new_content(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes, Flush flush) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    std::error_code error = write_all(fd, bytes);
    if (!error && flush == Flush::Yes && ::fsync(fd) != 0) error = last_error();
    if (::close(fd) != 0 && !error) error = last_error();
    return error;
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& target,
                             const std::filesystem::path& temporary,
                             std::span<const std::uint8_t> bytes, Flush flush) {
    std::error_code error = write_new_content(temporary, bytes, flush);
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
    if (error) remove_file(temporary);
    return error;
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::uint8_t piece[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::error_code error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    ::close(fd);
    return bytes;
}

std::error_code create_empty_file(const std::filesystem::path& path) {
    return write_new_content(path, {}, Flush::No);
}

void remove_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace velmora::core
