/*
 * Writes a package file through a small buffer and a descriptor that the writer owns. create()
 * opens the file, write() collects small pieces and passes large ones straight to the kernel, and
 * finish() flushes, syncs and closes. finish() has to be the last call: only it reports whether
 * the data reached the disk, and the destructor closes the descriptor without flushing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <utility>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_writer.hpp>

#include "package_io_buffer.hpp"

namespace velmora::transfer {

namespace {

state::CoreError system_failure() {
    return package_error(last_system_error().message());
}

std::expected<void, state::CoreError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_failure());
        }
        // The kernel may take only part of the bytes; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::expected<PackageWriter, state::CoreError> PackageWriter::create(
    const std::filesystem::path& path) {
    // An existing file is emptied, and a symbolic link as the last path component is refused
    // rather than followed.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(system_failure());
    return PackageWriter(fd);
}

PackageWriter::PackageWriter(int fd) : fd_(fd) {
    buffer_.reserve(kPackageBufferSize);
}

PackageWriter::PackageWriter(PackageWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

PackageWriter& PackageWriter::operator=(PackageWriter&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

PackageWriter::~PackageWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, state::CoreError> PackageWriter::write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kPackageBufferSize) {
        // Buffered bytes go out first to keep the order. With 8000 buffered, 500 more force a
        // flush and are then buffered, while 9000 are written directly after it.
        auto flushed = flush();
        if (!flushed) return flushed;
        if (bytes.size() >= kPackageBufferSize) return write_all(fd_, bytes);
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, state::CoreError> PackageWriter::finish() {
    assert(fd_ >= 0);
    auto flushed = flush();
    if (flushed && ::fsync(fd_) != 0) flushed = std::unexpected(system_failure());
    // The descriptor is given up before close, so the destructor cannot close it again, even when
    // close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && flushed) return std::unexpected(system_failure());
    return flushed;
}

std::expected<void, state::CoreError> PackageWriter::flush() {
    auto written = write_all(fd_, buffer_);
    buffer_.clear();
    return written;
}

}  // namespace velmora::transfer
