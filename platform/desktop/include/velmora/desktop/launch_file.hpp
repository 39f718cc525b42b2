#pragma once
// The launch file: a small page, readable by this user only (0600), in the run's private runtime
// folder, that sends the browser on to the run's address with the token after "#t=". Browsers
// are started on this file, never on the address, so the token is on no command line.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::desktop {

inline constexpr const char* kLaunchFileName = "velmora.html";

// Replaces any earlier launch file of the folder, which must exist.
[[nodiscard]] std::expected<std::filesystem::path, DesktopError> write_launch_file(
    const std::filesystem::path& runtime_folder, std::string_view address);

// Starts "xdg-open" on the file when it is on PATH; when it is not, or xdg-open fails (a machine
// without a browser), writes a line through `log` saying which file to open. The child is
// reaped by `reap`, which is given a blocking job; `log` may be called from that job.
void open_launch_file(const std::filesystem::path& file,
                      const std::function<void(std::string_view)>& log,
                      const std::function<void(std::function<void()>)>& reap);

}  // namespace velmora::desktop
