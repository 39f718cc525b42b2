#pragma once
// The mount's trace lines in the diagnostic log: "[<UTC time>] <event>: <text>\n", written to
// "Velmora/velmora-diag.log" in the local application data folder (VELMORA_DIAG_FILE is not
// followed; with no such folder the line is dropped), whose folder is made when missing.
//
// Three writers:
// - trace_line: only while diagnostic logging is switched on; lines with plain paths.
// - trace_line_always: whatever the switch says; counted and kept among the recent lines.
// - trace_line_dedup: as trace_line_always, but a text equal to the last one this writer wrote
//   (the event name is not compared) is dropped for 60 s.
// Failure lines name a file by file_tag, never by its path.
//
// Any thread may call any of these; nothing is reported back.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/state/diag_log.hpp>

namespace velmora::mount {

void trace_line(std::string_view event, std::string_view text);
void trace_line_always(std::string_view event, std::string_view text);
void trace_line_dedup(std::string_view event, std::string_view text);

// trace_line with the text formatted only when it will be written.
template <typename... Args>
void trace(std::string_view event, fmt::format_string<Args...> format, Args&&... args) {
    if (state::debug_log_enabled()) {
        trace_line(event, fmt::format(format, std::forward<Args>(args)...));
    }
}

// "file#" and the low 32 bits of the path's SipHash-1-3, as eight lower-case hexadecimal
// digits. The key is drawn from the system's random source once per process, so a tag is
// stable within a run and unlinkable across runs.
[[nodiscard]] std::string file_tag(std::string_view path);

// Whole milliseconds of an elapsed time, as trace texts print them.
[[nodiscard]] std::uint64_t trace_millis(std::chrono::steady_clock::duration elapsed);

}  // namespace velmora::mount
