#pragma once
// The lines of a diagnostic report, which leaves this computer, so they carry no path.
//
// redact_paths cuts the text into words at every white-space character (Unicode White_Space:
// blanks, tabs, line ends and the rest), keeping each separator as it was, and puts "<omitted>"
// in place of every word that holds "/" or "\" (a path, a URL, a date written with slashes) or
// begins with a drive ("C:", "c:\x", "C:Foto"), whatever its start: "file#1/note.txt" is a name,
// not a file tag. File tags ("file#" and 8 hexadecimal digits) and plain words stay as they
// are. Consecutive separators give empty words, which stay empty.
//
// clip_report_line keeps the first 500 characters (code points, not bytes) of the text and then
// redacts it.
//
// Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::commands {

inline constexpr std::size_t kReportLineChars = 500;

[[nodiscard]] std::string redact_paths(std::string_view text);

[[nodiscard]] std::string clip_report_line(std::string_view text);

}  // namespace velmora::commands
