#include "startup_steps.hpp"

namespace velmora::app {

void register_explorer_verbs() {}

void register_package_association() {}

void start_diag_consent_check(desktop::App& /*app*/) {}

void handle_command_line(desktop::App& /*app*/, const std::vector<std::string>& /*arguments*/) {}

}  // namespace velmora::app
