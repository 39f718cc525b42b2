#pragma once
// invoke_handler: the command dispatcher the framework calls on the main thread for every call
// from the page. It matches the name byte for byte against the command table; a synchronous
// command runs to its answer right there. A name not in the table is left to the framework,
// which answers "Command {name} not found".
//
// Commands so far: "richiesta_importazione" (sync) answers the pending import path kept in
// AppState and clears it, or null when none is pending. "stato_operazioni" (sync) lists the
// running-operations table; "comando_operazione" (sync; name, space, azione) pauses, resumes or
// stops an interruptible entry and answers whether it did (operations.hpp). "logout" (a task of
// the shared runtime; "force" optional) signs out unless copies run (logout.hpp).

#include <velmora/desktop/call.hpp>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::commands {

[[nodiscard]] bool invoke_handler(desktop::App& app, desktop::Call& call);

}  // namespace velmora::commands
