#pragma once
// The lines of a diagnostic report, which leaves this computer, so they carry no path, no
// e-mail address and no name the user gave.
//
// redact_paths first puts "<omitted>" in place of what stands between each "«" and the next "»"
// (disk and file names are quoted so; a "«" left open hides the rest of the text). It then cuts
// the text into words at every white-space character (Unicode White_Space: blanks, tabs, line
// ends and the rest), keeping each separator as it was. A word that begins with "file#" and a
// digit is a file tag and stays whole, whatever follows. Every other word that holds "/" or
// "\" (a path, a URL, a date written with slashes), holds "@" (an e-mail address) or begins
// with a drive ("C:", "c:\x", "C:Foto") becomes "<omitted>"; "file#C:\x" is no tag. Plain
// words stay as they are. Consecutive separators give empty words, which stay empty.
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
