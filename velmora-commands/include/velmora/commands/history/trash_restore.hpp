#pragma once
// trash_restore: puts one trash entry of a closed disk back (name, space, id, replace) and
// answers the path it now has. A free original path takes it back as it was. When something
// lies there, `replace` moves that item into the trash in its turn (a new entry deleted now,
// its versions kept) and the entry takes the path; otherwise the entry comes back beside it as
// "name (ripristinato).ext", "name (ripristinato 2).ext", ... Missing folders on the way are
// made anew. The whole state is then stored.
//
// Failures: the refusal and "id non valido" of chosen_trash_id, those of open_unmounted_disk
// (under the operation "cestino"), "voce del cestino non trovata", "fat: {}" with the file
// table's error when the entry cannot be linked (a file where a folder was: "non è una
// directory"), the save's display text; nothing is stored then and the entry stays.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::string, std::string>> trash_restore(
    app::AppState& state, std::string space, std::string name, std::string id, bool replace);

// The row "trash_restore" (name, space, id, replace).
[[nodiscard]] CommandRow trash_restore_row();

}  // namespace velmora::commands
