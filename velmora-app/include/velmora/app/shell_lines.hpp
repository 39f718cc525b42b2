#pragma once
// The two line writers that bypass the diagnostic log's writer: no time stamp, no rotation, no
// copy among the recent lines. log_timing always appends "[timing] {message}\n"; shell_log
// appends "[shell] {message}\n" only while the diagnostic log is switched on. Both write to
// diag_log_path() (data_folder.hpp), creating the file, and drop the line silently when it cannot
// be written. Any thread may call them; lines of concurrent callers may interleave.

#include <string_view>

namespace velmora::app {

void log_timing(std::string_view message);
void shell_log(std::string_view message);

}  // namespace velmora::app
