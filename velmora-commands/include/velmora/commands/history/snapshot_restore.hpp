#pragma once
// snapshot_restore: brings a closed disk's files and folders back to one snapshot (name, space,
// seq). The disk is taken as open_unmounted_disk gives it (refused while mounted). First a
// safety snapshot of the files about to be replaced is taken and stored, labelled "Prima di un
// ripristino" and timed by the snapshot clock, before the number is looked up; then the file
// table becomes the snapshot's tree and the whole state is stored. No snapshot is removed; kept
// versions, trash and size history stay as they are but for the safety snapshot's point.
//
// Failures: those of open_unmounted_disk; the display texts of the safety snapshot, of the
// look-up ("snapshot non trovato", the safety snapshot staying stored) and of the save, the
// stored files then staying as they were.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

inline constexpr std::string_view kRestoreSafetyLabel = "Prima di un ripristino";

[[nodiscard]] Task<std::expected<void, std::string>> snapshot_restore(app::AppState& state,
                                                                      std::string space,
                                                                      std::string name,
                                                                      std::uint64_t seq);

// The row "snapshot_restore" (name, space, seq): null once restored.
[[nodiscard]] CommandRow snapshot_restore_row();

}  // namespace velmora::commands
