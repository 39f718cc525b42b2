#pragma once
// Whole-file operations on the local file system for the disk's local folders, answering the
// system's error code. Interrupted calls are retried.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace velmora::core {

enum class Flush : bool { No, Yes };

// Writes bytes to `temporary` (created or truncated), flushes it when asked, and renames it
// onto `target`, so readers of `target` see the old or the new content whole. On any failure
// the temporary file is removed and `target` is left as it was.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& target,
                                           const std::filesystem::path& temporary,
                                           std::span<const std::uint8_t> bytes, Flush flush);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(
    const std::filesystem::path& path);

// Creates an empty file, or truncates an existing one.
[[nodiscard]] std::error_code create_empty_file(const std::filesystem::path& path);

// Unlinks a file (never a folder); a failure leaves it where it is.
void remove_file(const std::filesystem::path& path);

[[nodiscard]] bool file_exists(const std::filesystem::path& path);

}  // namespace velmora::core
