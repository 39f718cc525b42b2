#pragma once
// PackageWriter: writes a package file through an 8 KiB buffer; pieces larger than the buffer
// go to the file directly. finish() writes what is left, fsyncs and closes the file; a writer
// released without finish() closes the file and drops its buffered bytes, so the file is
// incomplete and its owner removes it.
//
// Failures are the free-text error carrying the system's text. Move-only; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>
#include <velmora/state/core_error.hpp>

namespace velmora::transfer {

class PackageWriter {
  public:
    // Creates the file, or truncates an old one; a link at the path is refused, never followed.
    [[nodiscard]] static std::expected<PackageWriter, state::CoreError> create(
        const std::filesystem::path& path);

    PackageWriter(PackageWriter&& other) noexcept;
    PackageWriter& operator=(PackageWriter&& other) noexcept;
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;
    ~PackageWriter();

    [[nodiscard]] std::expected<void, state::CoreError> write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, state::CoreError> finish();

  private:
    explicit PackageWriter(int fd);

    [[nodiscard]] std::expected<void, state::CoreError> flush();

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;  // capacity 8 KiB, size the bytes waiting
};

}  // namespace velmora::transfer
