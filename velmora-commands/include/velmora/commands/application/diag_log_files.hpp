#pragma once
// The diagnostic log's two files, the live log (app::diag_log_path(), "VELMORA_DIAG_FILE" when
// set) and its rotated copy (".1"), as the log commands act on them. Only a regular file is
// counted, opened or deleted, never through a link, nor a folder or a device: the path comes
// from the environment and these commands open and delete whatever it names.
//
// diag_log_bytes: the summed sizes of those of the two that are regular files.
// open_diag_log: creates the live log's missing folders (failures ignored) and the log itself
//   when nothing is at its path, then opens it with `open` (the default program), else its
//   folder (the path itself when it has none); answers the path as text (bad UTF-8 replaced
//   by U+FFFD).
// delete_diag_log: deletes the live log, then the rotated copy; a file that cannot be deleted
//   is emptied instead; answers the bytes the deleted or emptied files held, 0 with neither.
//
// Failures are the page's error strings: "err.log.creazione" (the log could not be created),
// "err.log.apertura" (neither it nor its folder opened, or the path is no regular file) and
// "err.log.pulizia" (a file neither deleted nor emptied, or no regular file; what was deleted
// before stays deleted), each with `errore` saying why. Called on the main thread.

#include <cstdint>
#include <expected>
#include <string>
#include <velmora/shell/default_program.hpp>

namespace velmora::commands {

[[nodiscard]] std::uint64_t diag_log_bytes();

[[nodiscard]] std::expected<std::string, std::string> open_diag_log(
    const shell::DefaultProgramOpener& open);

[[nodiscard]] std::expected<std::uint64_t, std::string> delete_diag_log();

}  // namespace velmora::commands
