#pragma once
// The two line writers of the shell, without time stamp or copy among the recent lines, both to
// diag_log_path() (data_folder.hpp) through the log's file writer (state/diag_file.hpp), so
// they rotate with the log at 1 MiB; the file is created when missing, its folder is not.
//
// log_timing appends "[timing] {message}\n" whether or not the verbose log is switched on,
// until the user stops the log (stop_timing_log): from then on it writes nothing. shell_log
// appends "[shell] {message}\n" only while the diagnostic log is switched on.
// stop_timing_log stops the verbose log for good (state::stop_debug_log), then appends
// "[timing] {last_message}\n", the last timing line of the run.
//
// A line that cannot be written is dropped silently. Any thread may call them; lines of
// concurrent callers may interleave.

#include <string_view>

namespace velmora::app {

void log_timing(std::string_view message);
void shell_log(std::string_view message);
void stop_timing_log(std::string_view last_message);

}  // namespace velmora::app
