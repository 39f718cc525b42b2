#pragma once
// A step a mount runs besides its own, empty in the program; only the commands' test target
// sets it (testing/), while no mount runs. It runs on the mounting task between the disk's
// opening and its drive start, with the disk's lock and its operation held.

#include <functional>

namespace velmora::commands {

[[nodiscard]] std::function<void()>& mount_start_extra_step();

}  // namespace velmora::commands
