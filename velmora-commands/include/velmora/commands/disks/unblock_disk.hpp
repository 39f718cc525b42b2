#pragma once
// sblocca_disco: takes out of a closed disk the files whose content is lost for good (name,
// space). A chunk is lost when it has no placement and the chunk cache holds no copy of it
// either; every file of the tree that uses one goes, its earlier versions kept.
//
// In order, each refusal before anything is opened or written:
//   - the disk in the mounted-disks table, with or without a drive: "err.chiudi_prima.pulizia"
//     ("Chiudi il disco prima di verificarlo."), before the session is looked at;
//   - a cloud disk without a cloud account or offline: "err.offline.sblocco", since only the
//     storages can tell a chunk is really gone; a local disk is never tested for this;
//   - the space choice's text; then, under the disk's lock and the operation "sblocco", the
//     table again, and the opening's command_error_text (the disk is never created).
// The state is stored (as a full state) only when some file was removed. A failed removal or
// save answers "err.sessione.scaduta" while the session has expired, else the system form of
// the failure; nothing is logged then. On success one line goes to the diagnostic log:
// "sblocco: disco={id} file_rimossi={count} blocchi={lost chunks}".

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<UnblockReport, std::string>> unblock_disk(app::AppState& state,
                                                                           std::string space,
                                                                           std::string name);

// The row "sblocca_disco" (name, space).
[[nodiscard]] CommandRow sblocca_disco_row();

}  // namespace velmora::commands
