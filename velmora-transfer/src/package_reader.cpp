/*
 * Gives buffered, forward-only access to a package file through a descriptor that the reader owns.
 * Small reads are served from the buffer, large ones go straight to the caller's memory, and a
 * skip drops buffered bytes before seeking over the rest. The size is taken once at opening, and
 * position_ counts what callers have consumed, not what the kernel has delivered. Callers compare
 * a length with remaining() before they skip or allocate.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_reader.hpp>

#include "package_io_buffer.hpp"

namespace velmora::transfer {

std::expected<PackageReader, state::CoreError> PackageReader::open(
    const std::filesystem::path& path, BodyBufferStep before_body_buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(package_error(last_system_error().message()));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The error is saved before close, which may change errno.
        const std::error_code error = last_system_error();
        ::close(fd);
        return std::unexpected(package_error(error.message()));
    }
    // Something other than a regular file counts as size 0. Its buffer is then empty and
    // remaining() is 0, so length checks against it refuse a body of one byte or more.
    const std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    return PackageReader(fd, size, std::move(before_body_buffer));
}

// A file smaller than the buffer gets a buffer of its own size.
PackageReader::PackageReader(int fd, std::uint64_t size, BodyBufferStep before_body_buffer)
    : fd_(fd),
      size_(size),
      buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPackageBufferSize))),
      before_body_buffer_(std::move(before_body_buffer)) {}

PackageReader::PackageReader(PackageReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      position_(other.position_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      before_body_buffer_(std::move(other.before_body_buffer_)) {}

PackageReader& PackageReader::operator=(PackageReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        position_ = other.position_;
        buffer_ = std::move(other.buffer_);
        begin_ = other.begin_;
        end_ = other.end_;
        before_body_buffer_ = std::move(other.before_body_buffer_);
    }
    return *this;
}

PackageReader::~PackageReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> PackageReader::read(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (buffered() == 0) {
            // A request at least as large as the buffer skips it.
            if (out.size() - filled >= buffer_.size()) {
                // With an 8192-byte buffer, a request for 20000 bytes comes here. If the kernel
                // returns 12000, the last 8000 are fewer than the buffer holds and go through it
                // instead. An empty buffer_ also ends up here, so it is never itself the target of
                // a read.
                const auto got = read_fd(out.subspan(filled));
                if (!got) return got;
                if (*got == 0) break;
                filled += *got;
                continue;
            }
            const auto got = read_fd(buffer_);
            if (!got) return got;
            if (*got == 0) break;
            begin_ = 0;
            end_ = *got;
        }
        const std::size_t take = std::min(buffered(), out.size() - filled);
        std::memcpy(out.data() + filled, buffer_.data() + begin_, take);
        begin_ += take;
        filled += take;
    }
    position_ += filled;
    return filled;
}

std::error_code PackageReader::skip(std::uint64_t count) {
    // Seeking past the end of a file succeeds silently, so the caller has to check the count
    // first.
    assert(count <= remaining());
    // The kernel's offset already lies beyond the buffered bytes, so only the rest is sought. With
    // 300 bytes buffered, a skip of 1000 drops those 300 and seeks 700.
    const std::size_t from_buffer = std::min<std::uint64_t>(buffered(), count);
    begin_ += from_buffer;
    const std::uint64_t from_file = count - from_buffer;
    if (from_file > 0 && ::lseek(fd_, static_cast<off_t>(from_file), SEEK_CUR) < 0) {
        return last_system_error();
    }
    position_ += count;
    return {};
}

std::uint64_t PackageReader::remaining() const {
    // A file that grows after opening can carry position_ past size_; the test keeps the unsigned
    // subtraction from wrapping.
    return size_ > position_ ? size_ - position_ : 0;
}

void PackageReader::before_body_buffer(std::uint64_t size) const {
    if (before_body_buffer_) before_body_buffer_(size);
}

std::expected<std::size_t, std::error_code> PackageReader::read_fd(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t got = ::read(fd_, out.data(), out.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

}  // namespace velmora::transfer
