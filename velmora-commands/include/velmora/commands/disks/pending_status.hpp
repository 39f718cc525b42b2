#pragma once
// pending_status (name; always the cloud space): what of a cloud disk waits to be published.
// The answer's has_pending says whether the disk's local-state folder holds "state" or
// "unpublished" (false for a disk without that folder, whatever the counts); files counts the
// files of the live tree with at least one chunk that has no placement (an empty file never
// counts), chunks those chunks, each once.
//
// The disk is opened afresh with open_disk_in_space, in memory only, so it never creates a disk
// ("disco non trovato" for an unknown name) and never writes anything: it runs beside a mount of
// the disk, with no disk lock and no operation. Its only failure is the opening's plain text.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<PendingInfo, std::string>> pending_status(app::AppState& state,
                                                                           std::string name);

// The row "pending_status" (name).
[[nodiscard]] CommandRow pending_status_row();

}  // namespace velmora::commands
