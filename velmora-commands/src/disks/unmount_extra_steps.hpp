#pragma once
// Steps an unmount runs besides its own, empty in the program; only the commands' test target
// sets them (testing/), while no unmount runs: `in_shutdown` runs inside the shutdown job on
// the pool (it may throw, or wait); `before_publication` on the command's task once the disk is
// shut down, before the publication looks at the table.

#include <functional>

namespace velmora::commands {

struct UnmountExtraSteps {
    std::function<void()> in_shutdown;
    std::function<void()> before_publication;
};

[[nodiscard]] UnmountExtraSteps& unmount_extra_steps();

}  // namespace velmora::commands
