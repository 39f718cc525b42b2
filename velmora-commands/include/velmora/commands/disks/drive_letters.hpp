#pragma once
// The mount dialog's free drive letters and the disk card's Explorer button.
//
// free_drives: of "E:" to "Z:", in that order, the letters at which a disk can be mounted now:
// held by no entry of the mounted-disks table (its mount point compared without regard to ASCII
// case; an entry whose drive is detached while its uploads go on still holds its letter) and not
// taken on the system (winfsp/drive_probe.hpp under `mount_root`: a letter whose folder cannot be
// examined counts as taken, so a letter offered never fails the mount for that). A, B, C and D
// are never offered; the list may be empty.
//
// open_in_explorer: Explorer on the drive of the disk in the table under (space, name), whether
// or not its drive is attached now (a detached one opens at its former letter).
// "err.disco.non_montato" for a disk not in the table (a disk of that name in the other space
// does not count) and for one that never had a drive; nothing is opened then. Starting Explorer
// is not checked.
//
// Both copy the mount points under the table's lock and probe the system or start Explorer only
// after, so neither holds up a mount, an unmount or the main thread's table lookups; a letter
// taken in between is still refused by the mount itself ("err.disco.lettera_occupata").

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] std::vector<std::string> free_drives(app::AppState& state,
                                                   const std::filesystem::path& mount_root);

[[nodiscard]] std::expected<void, std::string> open_in_explorer(app::AppState& state,
                                                                std::string_view space,
                                                                std::string_view name);

// The rows "free_drives" (no keys; drives under the data folder's mount root) and
// "open_in_explorer" (name, space).
[[nodiscard]] CommandRow free_drives_row();
[[nodiscard]] CommandRow open_in_explorer_row();

}  // namespace velmora::commands
