#pragma once
// The texts that describe files held open on a mounted disk.
//
// For the diagnostic log, where a file is only ever its file tag (mount::file_tag), never a
// name or a path:
//   open_handle_line       "{tag} .{ext} [file di servizio] [app ha gia' chiuso] ({note}
//                          {mode}, ferma da {idle}s, aperto da {open}s, {bytes} byte)", the
//                          extension "-" when there is none, each marker only when it holds,
//                          the note "?" when absent, the mode "aperto in scrittura" or
//                          "APERTO IN SOLA LETTURA";
//   open_write_entry_text  "{tag} (fermo da {n}s)", or "{tag} (mai scritto)".
// The extension and the note come from the file's name and the file system; their control
// characters are blanked (log_value.hpp), so they cannot end the line.
//
// For the user: open_handle_bullet, "• " and the last component of the handle's path.
//
// Pure; any thread.

#include <string>
#include <velmora/fs/writer_reports.hpp>

namespace velmora::commands {

[[nodiscard]] std::string open_handle_line(const fs::OpenHandleReport& handle);

[[nodiscard]] std::string open_handle_bullet(const fs::OpenHandleReport& handle);

// `file` with its full path inside the disk.
[[nodiscard]] std::string open_write_entry_text(const fs::OpenForWriting& file);

}  // namespace velmora::commands
