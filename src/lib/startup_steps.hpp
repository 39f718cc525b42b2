#pragma once
// The setup steps that belong to other parts of the shell: the Explorer verbs and package
// association, the diagnostics-consent task, the suspend notification and the handling of a
// command line ("--versioni", "--pin-offline", "--unpin-offline", "--esporta", "--importa").
// Each is called where start-up needs it and does nothing until its part is built; the command
// line is handled by the shell requests (shell_requests.cpp).

#include <string>
#include <vector>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

void register_explorer_verbs();
void register_package_association();
void start_diag_consent_check(desktop::App& app);
void register_suspend_notification(desktop::App& app);
void handle_command_line(desktop::App& app, const std::vector<std::string>& arguments);

}  // namespace velmora::app
