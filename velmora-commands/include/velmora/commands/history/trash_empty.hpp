#pragma once
// trash_empty: empties the trash of a closed disk (name, space). Every entry leaves it, the
// disk forgets the removed paths that kept their inodes' versions, and what nothing refers to
// any more is released as trash_delete does; an empty trash is released and stored all the
// same. The answer is the release's GcReport.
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

[[nodiscard]] Task<std::expected<GcReport, std::string>> trash_empty(app::AppState& state,
                                                                     std::string space,
                                                                     std::string name);

// The row "trash_empty" (name, space).
[[nodiscard]] CommandRow trash_empty_row();

}  // namespace velmora::commands
