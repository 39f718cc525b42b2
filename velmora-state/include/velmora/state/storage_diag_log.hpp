#pragma once
// Routes the storage library's diagnostic lines into the diagnostic log: each emitted text
// becomes "[time] [storage] text\n", handed to diag_log_line with the given log path, so it is
// always written, counted and kept among the recent lines. Called once at start-up, before any
// storage work; the storage slot takes only its first setting, so later calls change nothing.

#include <filesystem>

namespace velmora::state {

void install_storage_diag_sink(std::filesystem::path log);

}  // namespace velmora::state
