#pragma once
// pin_disk (name; always the cloud space): makes every file of a cloud disk available offline.
// The distinct chunks of all its files that the disk's chunk cache lacks are fetched from their
// fragments (at most 16 at a time) and written into the cache, and every one of them is marked
// pinned; chunks already cached are only marked, so a second run fetches nothing. A disk
// without a chunk cache has nothing to pin, and the command succeeds without fetching.
//
// The disk is opened afresh with open_disk_in_space, in memory only: it never creates a disk
// ("disco non trovato" for an unknown name) and never writes the disk's state, so it runs beside
// a mount of the disk, with no disk lock and no operation. Failures, as plain texts: the
// opening's text, or the engine error's display text when any chunk could not be made
// available (every chunk is still attempted; the ones pinned meanwhile stay pinned).

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> pin_disk(app::AppState& state,
                                                              std::string name);

// The row "pin_disk" (name).
[[nodiscard]] CommandRow pin_disk_row();

}  // namespace velmora::commands
