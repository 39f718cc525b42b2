#pragma once
// The synchronous commands of the diagnostic log and of the status the page polls:
//   "log_verboso_ferma": the verbose log off for the rest of the run; "log verboso fermato
//     dall'utente (BK-24)" is the last timing line written (shell_lines.hpp).
//   "log_verboso_stato": VerboseLogState, whether the verbose log is on and the log files'
//     bytes (diag_log_files.hpp).
//   "open_diag_log", "elimina_log_diagnostico": the log opened (its path) or deleted (the bytes
//     removed), regular files only (diag_log_files.hpp).
//   "upload_status" (name, space): UploadStatus of a disk in the mounted-disks table, null for
//     one not there. The table's finalised entries are pruned first, under the same lock, and
//     released on the blocking pool (finalised_mounts.hpp); the pending count is read without
//     waiting for the disk's fs lock; `closing` while the disk has no drive; `kbps` the upload
//     rate over 1024, rounded down.
//   "offline_notice": whether a disk went offline since the last call (read and cleared).
//   "sessione_stato": SessionState of the account service's session.
//   "reclaim_active": how many reclaims of deleted disks' space are running.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_status_commands(CommandTable& table);

}  // namespace velmora::commands
