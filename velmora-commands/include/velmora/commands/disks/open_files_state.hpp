#pragma once
// file_aperti_in_modifica (name and space optional, a null the same as a missing key): the
// files held open for writing on the live drives and whether a copy is being written now, for
// the page's warnings before a disk closes, the session locks or the program quits.
//
// With both name and space, only the disk under (space, name) (the space text made canonical, so
// any text but "cloud" names the local space) when its drive is live; a disk not mounted or
// closing in the background gives no file and no copy. With either missing, every live drive, in
// the table's order. `aperti` names each file by its last path component, sorted by name, one
// record per name (app::files_by_name); `scrivendo` is true while some disk counts a copy in
// progress (a handle written in the last 2 s, or a change under 2 s old).
//
// When some file is open, one diagnostic line: "file_aperti_in_modifica: {n} voci, {c} scritture
// attive — " and the open_write_entry_text of the first 8 files joined by ", " (file tags only,
// never a name), followed by ", …" when there are more. Nothing is logged otherwise.
//
// The mounts table is held while each visited disk is asked in turn, under its own fs lock (once
// for its files, once for its copies), and released before the log line. Never fails.

#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>

namespace velmora::commands {

[[nodiscard]] OpenFilesState open_files_state(app::AppState& state,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& space);

// The row "file_aperti_in_modifica" (name optional, space optional).
[[nodiscard]] CommandRow file_aperti_in_modifica_row();

}  // namespace velmora::commands
