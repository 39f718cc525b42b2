#pragma once
// invoke_handler: the command dispatcher the framework calls on the main thread for every call
// from the page, over the program's command table (command_table.hpp). Tests and benchmarks
// that need rows of their own copy the table, add them and dispatch through the copy.

#include <velmora/commands/command_table.hpp>
#include <velmora/desktop/call.hpp>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::commands {

// Every command the program has, built once.
[[nodiscard]] const CommandTable& program_commands();

[[nodiscard]] bool invoke_handler(desktop::App& app, desktop::Call& call);

}  // namespace velmora::commands
