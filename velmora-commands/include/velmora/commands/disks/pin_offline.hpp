#pragma once
// pin_offline (name, path; always the cloud space): makes one file of a cloud disk available
// offline, as pin_disk does for the whole disk: the file's distinct chunks that the chunk cache
// lacks are fetched (at most 16 at a time) and every one is marked pinned. A disk without a
// chunk cache has nothing to pin and succeeds without fetching, once the path names a file.
//
// The disk is opened afresh with open_disk_in_space, in memory only (no disk lock, no
// operation, nothing written to the disk's state). Failures, as plain texts: the opening's
// text; "fat: " and the file table's text for a path that names no file ("non trovato",
// "non è una directory", "non è un file", "struttura corrotta"); the engine error's display
// text when a chunk could not be made available (the ones pinned meanwhile stay pinned).

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> pin_offline(app::AppState& state,
                                                                 std::string name,
                                                                 std::string path);

// The row "pin_offline" (name, path).
[[nodiscard]] CommandRow pin_offline_row();

}  // namespace velmora::commands
