#pragma once
// PackageReader: reads a package file through an 8 KiB buffer. The file is opened read-only
// and never changed; it is closed when the reader is released.
//
// The file's size is taken when it is opened, so a record's declared length can be checked
// against the bytes left before any memory is set aside for it. Something other than a regular
// file counts as empty. Move-only; one thread at a time.
//
// A caller that watches the memory a read sets aside gives open a step, which read_package_exact
// runs with the size of each body buffer just before it allocates it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>
#include <vector>
#include <velmora/state/core_error.hpp>

namespace velmora::transfer {

using BodyBufferStep = std::function<void(std::uint64_t size)>;

class PackageReader {
  public:
    // The reader, or the free-text error carrying the system's text.
    [[nodiscard]] static std::expected<PackageReader, state::CoreError> open(
        const std::filesystem::path& path, BodyBufferStep before_body_buffer = {});

    PackageReader(PackageReader&& other) noexcept;
    PackageReader& operator=(PackageReader&& other) noexcept;
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;
    ~PackageReader();

    // Fills `out` and answers its size, or fewer bytes at the end of the file.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> out);

    // Passes over `count` bytes without holding them; count must not exceed remaining().
    [[nodiscard]] std::error_code skip(std::uint64_t count);

    // The bytes between the read position and the end of the file as it was opened.
    [[nodiscard]] std::uint64_t remaining() const;

    // Runs the step given to open, if any, for a body buffer of `size` bytes.
    void before_body_buffer(std::uint64_t size) const;

  private:
    PackageReader(int fd, std::uint64_t size, BodyBufferStep before_body_buffer);

    [[nodiscard]] std::expected<std::size_t, std::error_code> read_fd(std::span<std::uint8_t> out);
    [[nodiscard]] std::size_t buffered() const { return end_ - begin_; }

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;  // bytes handed out or skipped
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // the unread bytes of buffer_ are [begin_, end_)
    std::size_t end_ = 0;
    BodyBufferStep before_body_buffer_;
};

}  // namespace velmora::transfer
