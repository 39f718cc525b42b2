#pragma once
// Whole-file reads and writes on POSIX descriptors, answering the system's error code. Interrupted
// calls are retried; nothing here follows a policy of its own beyond what each function says.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace velmora::storage {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path);

// Creates the file or truncates an old one, then writes all of bytes.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes);

// Unlinks a file (never a folder).
[[nodiscard]] std::error_code unlink_file(const std::filesystem::path& path);

// Writes zeros over the whole of an existing non-empty regular file, not following a link, and
// flushes it to the disk. Best effort: a file that cannot be opened or written is left as far
// as it got.
void overwrite_with_zeros(const std::filesystem::path& path);

}  // namespace velmora::storage
