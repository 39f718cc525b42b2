#pragma once
// restore_disk: takes a disk out of its space's disk trash by clearing its deletion time,
// however long it has lain there; no other field changes.
//
// First steps: disk_for_command with the tag "ripristina" (a disk in the trash is never
// mounted, so the mounted-disks table is not looked at). The change is one catalog update
// (under the space's catalog lock) that takes the first entry of exactly that name lying in the
// trash and not being purged: "disco non trovato" when there is none (a live disk, or one whose
// records a purge is removing). Every failure is a plain text (the space choice's refusal, the
// catalog's display text) and leaves the catalog unchanged; the lock and the operation are
// released before the answer.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> restore_disk(app::AppState& state,
                                                                  std::string name,
                                                                  std::string space);

// The row body: "name", "space".
[[nodiscard]] Task<void> restore_disk_row(CommandContext& context, std::string name,
                                          std::string space);

}  // namespace velmora::commands
