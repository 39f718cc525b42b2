#pragma once
// trashed_disks: the disk trash of one space ("cloud" the cloud space, any other text the local
// one): every catalog entry with a deletion time whose purge has not started, in catalog order.
// Each as TrashedDiskInfo: its name, its id in 32 lower-case hexadecimal digits, its deletion
// time, whether it lies at least partly on the user's own storage accounts (is_byo) and the
// retention after which it is due for final deletion (engine::kDiskTrashRetentionSecs, the same
// for every kind of disk).
//
// The session mutex is held only to choose the space; no disk lock, no operation. Failures, as
// plain texts: the space choice's refusal; the display text of a catalog that cannot be read.

#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::vector<TrashedDiskInfo>, std::string>> trashed_disks(
    app::AppState& state, std::string space);

// The row body: "space".
[[nodiscard]] Task<void> trashed_disks_row(CommandContext& context, std::string space);

}  // namespace velmora::commands
