#pragma once
// trash_list: the trash of a closed disk (name, space), newest first. Each entry gives its id
// in decimal, the path it had, "file" or "dir", when it was deleted and its size: the bytes of
// every file below it, each inode counted once. Entries deleted in the same second keep their
// trash order. The disk is taken as open_unmounted_disk gives it (refused while mounted) under
// the operation "cestino"; nothing is stored.
//
// Failures: those of open_unmounted_disk.

#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::vector<TrashItemInfo>, std::string>> trash_list(
    app::AppState& state, std::string space, std::string name);

// The row "trash_list" (name, space).
[[nodiscard]] CommandRow trash_list_row();

}  // namespace velmora::commands
