#pragma once
// The mark a move of the data space leaves in the new folder while it runs: a file
// ".spostamento-in-corso" holding the old folder's path. It is written and flushed before the
// first copy and removed once the old folder's entries are gone. The configuration names the new
// folder only once every copy is on the disk, so a mark in the configured data folder stands for
// a move that ended but for the removal of the old entries, and a mark in any other folder stands
// beside the copies of a move that a crash cut short, which are no data space.
//
// mark_space_move: writes the mark durably; the system's error.
// space_move_origin: the old folder a mark names, or nothing when the folder holds no mark.
// unmark_space_move: removes the mark and flushes the folder (failures ignored).
// finish_space_move: at start, before the data folder is opened: when it holds a mark, the
//   entries of the old folder it names go, then the mark. Never fails; what cannot be removed
//   stays.
// remove_space_entries: the entries of state::kLocalSpaceEntries in the folder, each with all
//   that lies under it (failures ignored).
// is_space_move_entry: whether a name in a folder is one a move writes (an entry or the mark).
//
// Any thread; nothing shared is touched.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace velmora::app {

inline constexpr std::string_view kSpaceMoveMark = ".spostamento-in-corso";

[[nodiscard]] std::error_code mark_space_move(const std::filesystem::path& to,
                                              const std::filesystem::path& from);

[[nodiscard]] std::optional<std::filesystem::path> space_move_origin(
    const std::filesystem::path& folder);

void unmark_space_move(const std::filesystem::path& folder);

void finish_space_move(const std::filesystem::path& data_folder);

void remove_space_entries(const std::filesystem::path& folder);

[[nodiscard]] bool is_space_move_entry(std::string_view name);

}  // namespace velmora::app
