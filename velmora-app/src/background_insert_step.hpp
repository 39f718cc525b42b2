#pragma once
// A step a sync resume runs on its task between a background session's start and its
// check-and-insert into `mounts`, where a mount may come first: empty in the program; only the
// shell's test target sets it (testing/), while no run works.

#include <functional>
#include <memory>
#include <velmora/app/app_state.hpp>
#include <velmora/mount/mount_handle.hpp>

namespace velmora::app {

using BackgroundInsertStep =
    std::function<void(AppState&, const std::shared_ptr<mount::MountHandle>&)>;

[[nodiscard]] BackgroundInsertStep& background_insert_extra_step();

}  // namespace velmora::app
