#pragma once
// The run's secret that a page must present to open the bridge: 32 random bytes from the
// operating system as 64 lower-case hexadecimal digits. It travels only in the launch file and
// on the page's upgrade request, and is never logged. Pure functions; any thread.

#include <string>
#include <string_view>

namespace velmora::desktop {

[[nodiscard]] std::string new_launch_token();

// Compares in time that depends only on the lengths, so the answer's timing tells nothing of
// where a guess went wrong.
[[nodiscard]] bool same_token(std::string_view expected, std::string_view offered);

}  // namespace velmora::desktop
