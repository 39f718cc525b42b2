#pragma once
// The diagnostic log file writer. Each call opens the log in append mode, writes and closes
// it, so a line is on disk when the call returns and no handle stays open. A log that has
// reached the rotation size is first moved to its rotated path (one generation); when that
// move fails the log restarts empty. The log's folder is never created. Nothing is reported:
// a line that cannot be written is lost. Any thread may call it; rotations are not serialised.
// Each call writes one line (one_log_line), so the outside text a line quotes (a store's
// message, a file name) can never end it and forge the next.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::state {

inline constexpr std::uint64_t kDiagRotationBytes = 1'048'576;

// The log path with ".1" appended.
[[nodiscard]] std::filesystem::path rotated_log_path(const std::filesystem::path& log);

// The bytes with every line break (line feed, carriage return, vertical tab, form feed) but
// the final line end ("\n" or "\r\n") made a blank.
[[nodiscard]] std::string one_log_line(std::string_view bytes);

void diag_file_append(const std::filesystem::path& log, std::string_view bytes);

}  // namespace velmora::state
