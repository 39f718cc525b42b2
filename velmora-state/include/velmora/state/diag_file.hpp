#pragma once
// The diagnostic log file writer. Each call opens the log in append mode, writes and closes
// it, so a line is on disk when the call returns and no handle stays open. A log that has
// reached the rotation size is first moved to its rotated path (one generation); when that
// move fails the log restarts empty. The log's folder is never created. Nothing is reported:
// a line that cannot be written is lost. Any thread may call it; rotations are not serialised.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora::state {

inline constexpr std::uint64_t kDiagRotationBytes = 1'048'576;

// The log path with ".1" appended.
[[nodiscard]] std::filesystem::path rotated_log_path(const std::filesystem::path& log);

void diag_file_append(const std::filesystem::path& log, std::string_view bytes);

}  // namespace velmora::state
