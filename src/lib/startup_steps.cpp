/*
 * Gives four of the start-up steps empty bodies, so setup_app calls them without effect.
 */
#include "startup_steps.hpp"

namespace velmora::app {

void register_explorer_verbs() {}

void register_package_association() {}

void start_diag_consent_check(desktop::App& /*app*/) {}

void register_suspend_notification(desktop::App& /*app*/) {}

}  // namespace velmora::app
