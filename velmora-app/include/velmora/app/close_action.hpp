#pragma once
// close_action: what closing the main window does, read from the settings: "keep" (hide to the
// tray), "lock" or "quit". The stored text is trimmed; anything else, empty included, is "keep".

#include <string>
#include <velmora/app/config.hpp>

namespace velmora::app {

[[nodiscard]] std::string close_action(const Config& config);

}  // namespace velmora::app
