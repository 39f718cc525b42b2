#pragma once
// live_file_version_export (name, space, path, node, "file" optional): saves one kept version of
// a file of a mounted disk to a file the user chooses, answering the chosen path as text, or
// null when the dialog is cancelled (nothing read or written then).
//
// In order: the disk is taken from the mounted-disks table under exactly (space, name), else
// "Monta il disco per vedere le versioni dei file." before any dialog; the page that made the
// call is asked for the path (desktop/save_dialog.hpp) with the title "Salva la versione del
// file" and the proposed name export_file_name(path) (the optional "file", a text or null that
// the page never sends, changes nothing); the wait holds the disk's share (its state lives on if
// it is unmounted meanwhile) and no thread. The path comes from that dialog's reply alone: no
// argument of the call names it, so no caller can have any file overwritten. Then
// export_version_job (mount_jobs.hpp) streams the version into it on the blocking pool: an
// existing file is replaced whole, or kept byte for byte when anything fails, and no temporary
// file stays.
//
// Failures are plain texts: the one above, the file-system text of the version ("core: fat:
// non trovato", "core: versione del file non trovata"), the system's text of a failed write,
// the disk engine's text of a failed fetch, "Percorso di destinazione non valido." for a reply
// that is no absolute file path, or the job's own failure text. No operation is registered.

#include <string>
#include <string_view>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

// The part of the disk path after its last "/", or "file" when that is empty.
[[nodiscard]] std::string export_file_name(std::string_view path);

// The row "live_file_version_export" (name, space, path, node, file optional).
[[nodiscard]] CommandRow live_file_version_export_row();

}  // namespace velmora::commands
