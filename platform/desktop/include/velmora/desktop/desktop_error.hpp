#pragma once
// DesktopError: why the desktop framework could not do what was asked (start its server, write
// the launch file, build a window or the tray), in a text that start-up shows after its own.

#include <string>

namespace velmora::desktop {

struct DesktopError {
    std::string message;

    bool operator==(const DesktopError&) const = default;
};

}  // namespace velmora::desktop
