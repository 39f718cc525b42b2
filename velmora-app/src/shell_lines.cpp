/*
 * Appends tagged lines to the diagnostic log file: timing lines until the debug log is stopped,
 * shell lines while it is enabled.
 */
#include <string>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/state/diag_file.hpp>
#include <velmora/state/diag_log.hpp>

namespace velmora::app {
namespace {

void append_line(std::string_view tag, std::string_view message) {
    std::string line(tag);
    line += message;
    line += '\n';
    state::diag_file_append(diag_log_path(), line);
}

}  // namespace

void log_timing(std::string_view message) {
    if (!state::debug_log_stopped()) append_line("[timing] ", message);
}

void shell_log(std::string_view message) {
    if (state::debug_log_enabled()) append_line("[shell] ", message);
}

void stop_timing_log(std::string_view last_message) {
    // Stopping comes first, so later log_timing calls write nothing; the last message still gets
    // through because append_line checks no state.
    state::stop_debug_log();
    append_line("[timing] ", last_message);
}

}  // namespace velmora::app
