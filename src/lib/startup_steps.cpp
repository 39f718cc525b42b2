#include "startup_steps.hpp"

namespace velmora::app {

void register_suspend_notification(desktop::App& /*app*/) {}

void handle_command_line(desktop::App& /*app*/, const std::vector<std::string>& /*arguments*/) {}

}  // namespace velmora::app
