#pragma once
// The shell's test seams, each set while nothing that reads it runs and put back empty by the
// test that set it.

#include <functional>
#include <memory>
#include <velmora/app/app_state.hpp>
#include <velmora/mount/mount_handle.hpp>

namespace velmora::app {

// Runs on a sync resume's task between a background session's start and its check-and-insert
// into `mounts`, where a mount may come first.
using BackgroundInsertHook =
    std::function<void(AppState&, const std::shared_ptr<mount::MountHandle>&)>;
void set_background_insert_hook(BackgroundInsertHook hook);

}  // namespace velmora::app
