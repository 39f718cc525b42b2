#pragma once
// all_open_handles: the handles writing now on every live drive (a mounts-table entry with its
// drive attached; a disk closing in the background has none and is skipped, whatever its file
// system still holds), disk after disk in the table's order, each disk's part in the order its
// file system lists them (by path).
//
// Holds the mounts table for the whole walk and takes one disk's fs lock at a time under it;
// any thread but a drive's callback threads may call it.

#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/fs/writer_reports.hpp>

namespace velmora::commands {

[[nodiscard]] std::vector<fs::OpenHandleReport> all_open_handles(app::AppState& state);

}  // namespace velmora::commands
