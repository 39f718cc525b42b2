#pragma once
// create_disk: a new, empty disk of the local space on its default storage, or a refusal; it
// never opens or reports an existing disk as created. The name is trimmed of white space at
// both ends (" Foto " and "Foto" are one name); a blank one answers "il nome del disco non può
// essere vuoto" with nothing written, and one holding a control character or a direction mark
// the user error of typable_disk_name.hpp. A name held by a live disk or by one in the disk
// trash is refused before anything is written, and checked again under the catalog lock when
// the new entry is appended (engine::create_default_disk); a name held only by a disk being
// purged is free. Nothing is left open: no handle, no drive.
//
// The session mutex is held only to take a reference to the local space; two creations of one
// name are kept apart by the catalog lock. The creation holds its change against the data
// folder's backup (backup_gate.hpp) from the start, and is refused with "err.backup.in_corso"
// while one runs. Other failures, as plain texts: "Non autenticato." before
// the local account is unlocked; the text of create_disk_error_text (create_disk_error_text.hpp)
// for every failure of the checks or of the creation.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> create_disk(app::AppState& state,
                                                                 std::string name);

// The row body: "name".
[[nodiscard]] Task<void> create_disk_row(CommandContext& context, std::string name);

}  // namespace velmora::commands
