#pragma once
// delete_disk: moves a closed live disk into its space's disk trash by giving its catalog entry
// the deletion time (now, in Unix seconds); nothing stored is deleted. restore_disk
// (restore_disk.hpp) takes it back out; purge_disk destroys it.
//
// First steps: disk_for_command with the tag "elimina"; then, under the disk's lock, the
// mounted-disks table: a disk with its drive attached answers "Chiudi il disco prima di
// eliminarlo."; one whose drive is detached while its worker still uploads answers
// "Sincronizzazione in corso ({n} blocchi da caricare): attendi che finisca, poi elimina." with
// the blocks still to upload; a disk with a read-only view (view_registry.hpp) answers as a
// mounted one. The change is one catalog update (under the space's catalog lock)
// that takes the first live entry of exactly that name: "disco non trovato" when there is none
// (a disk already in the trash, or being purged). Every failure is a plain text (the space
// choice's refusal, the catalog's display text) and leaves the catalog unchanged; the lock and
// the operation are released before the answer.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> delete_disk(app::AppState& state,
                                                                 std::string name,
                                                                 std::string space);

// The row body: "name", "space".
[[nodiscard]] Task<void> delete_disk_row(CommandContext& context, std::string name,
                                         std::string space);

}  // namespace velmora::commands
