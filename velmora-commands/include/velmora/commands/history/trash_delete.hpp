#pragma once
// trash_delete: deletes one trash entry of a closed disk for good (name, space, id). The entry
// leaves the trash, the others keep their order, the disk forgets the removed paths that kept
// its inode's versions, and what nothing refers to any more is released: the whole state is
// stored, and only once the record store has taken it are the freed fragments deleted. The
// answer is the release's GcReport.
//
// Failures: the refusal and "id non valido" of chosen_trash_id, those of open_unmounted_disk
// (under the operation "cestino"), "voce del cestino non trovata" with nothing changed, the
// release's display text, and then no fragment is deleted and the stored state still holds
// the entry.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<GcReport, std::string>> trash_delete(app::AppState& state,
                                                                      std::string space,
                                                                      std::string name,
                                                                      std::string id);

// The row "trash_delete" (name, space, id).
[[nodiscard]] CommandRow trash_delete_row();

}  // namespace velmora::commands
