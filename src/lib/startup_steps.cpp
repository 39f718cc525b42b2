#include "startup_steps.hpp"

namespace velmora::app {

void handle_command_line(desktop::App& /*app*/, const std::vector<std::string>& /*arguments*/) {}

}  // namespace velmora::app
