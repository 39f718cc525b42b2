#pragma once
// clear_cache (name; always the cloud space): empties a cloud disk's local chunk cache of what
// it may fetch again. Every file directly in the cache folder is deleted unless a pin or a
// staging marker of the same name exists; sub-folders and temporary files (names beginning with
// ".") stay, so a pinned disk stays readable offline and unpublished chunks are never lost. A
// file that cannot be deleted stays, unreported. A disk without a chunk cache has nothing to
// clear.
//
// The disk is opened afresh with open_disk_in_space, in memory only (no disk lock, no
// operation, nothing written to the disk's state): a mount of the disk fetches a cleared chunk
// again when it next needs it. The only failure is the opening's plain text.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> clear_cache(app::AppState& state,
                                                                 std::string name);

// The row "clear_cache" (name).
[[nodiscard]] CommandRow clear_cache_row();

}  // namespace velmora::commands
