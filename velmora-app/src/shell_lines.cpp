#include <cstdio>
#include <string>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/state/diag_log.hpp>

namespace velmora::app {
namespace {

void append_line(std::string_view tag, std::string_view message) {
    std::FILE* file = std::fopen(diag_log_path().c_str(), "ab");
    if (file == nullptr) return;
    std::string line(tag);
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace

void log_timing(std::string_view message) {
    append_line("[timing] ", message);
}

void shell_log(std::string_view message) {
    if (state::debug_log_enabled()) append_line("[shell] ", message);
}

}  // namespace velmora::app
