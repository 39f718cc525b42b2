#pragma once
// The setup step that belongs to another part of the shell: the handling of a command line
// ("--versioni", "--pin-offline", "--unpin-offline", "--esporta", "--importa"). It does
// nothing until its part is built.

#include <string>
#include <vector>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

void handle_command_line(desktop::App& app, const std::vector<std::string>& arguments);

}  // namespace velmora::app
