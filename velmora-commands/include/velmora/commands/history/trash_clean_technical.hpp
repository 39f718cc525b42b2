#pragma once
// trash_clean_technical: the technical leftovers in the trash of a closed disk (name, space,
// dryRun), in trash order: lock and temporary files of other programs ("nome_tecnico"), empty
// files ("vuoto"), and entries with content whose original path holds something else now
// ("percorso_rioccupato"). The answer lists each with its id, path, reason and size, and the
// sum of the sizes. A dry run changes and stores nothing (freed null); otherwise exactly those
// entries are deleted and released as trash_delete does, even when there are none, and freed is
// the release's GcReport.
//
// Failures: those of open_unmounted_disk (under the operation "cestino"), the release's display
// text, and then no fragment is deleted and the stored state still holds the entries.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<ReclaimReport, std::string>> trash_clean_technical(
    app::AppState& state, std::string space, std::string name, bool dry_run);

// The row "trash_clean_technical" (name, space, dryRun).
[[nodiscard]] CommandRow trash_clean_technical_row();

}  // namespace velmora::commands
