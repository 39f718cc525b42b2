#pragma once
// The two looks at a disk's snapshots that change nothing (name, space):
//   snapshot_list             every snapshot as SnapshotInfo with its stored summary, newest
//                             first, snapshots of one second in the order they were taken;
//   snapshot_would_duplicate  the largest number among the snapshots whose tree equals the
//                             disk's current files (all snapshots, not only the newest), or
//                             none.
// A disk in the mounted-disks table is read from its live state under its file-system lock. A
// closed disk is read from its stored state as it stands, without its own lock (so the answer
// never waits for a move, an export or a verification of the disk) and with no operation
// registered, opened without ever being created and without writing anything; it is released
// before the answer.
//
// Failures: the space choice's text, the opening's display text ("disco non trovato").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::vector<SnapshotInfo>, std::string>> snapshot_list(
    app::AppState& state, std::string space, std::string name);

[[nodiscard]] Task<std::expected<std::optional<std::uint64_t>, std::string>>
snapshot_would_duplicate(app::AppState& state, std::string space, std::string name);

// The rows "snapshot_list" and "snapshot_would_duplicate" (name, space).
[[nodiscard]] CommandRow snapshot_list_row();
[[nodiscard]] CommandRow snapshot_would_duplicate_row();

}  // namespace velmora::commands
