#pragma once
// The commands over the application shell's own tables and window, synchronous but for
// "logout":
//   "richiesta_importazione": the package path a second start handed over, once, or null; the
//     path is issued to the page (app/issued_paths.hpp) as it is answered.
//   "stato_operazioni": the running operations (operations.hpp).
//   "comando_operazione" (name, space, azione): pauses, resumes or stops the interruptible
//     operation whose key ("chiave" in the listing) is name, and answers whether it did.
//   "chiudi_app", "quit_force": the user quits anyway; answered, then the application exits.
//   "conferma_blocco_finestra", "annulla_blocco_finestra": the page's answer to the lock
//     warning: the window hides and the session locks, or the warning is dropped.
//   "beta_da_accettare": the date of the beta conditions still to accept, or null once the
//     stored "beta_accettata" is exactly that date.
//   "logout" (force, optional): a task of the shared runtime that signs out unless copies are
//     being written (logout.hpp); null or the error text.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

inline constexpr std::string_view kBetaConditions = "2026-08-16";

void add_shell_commands(CommandTable& table);

}  // namespace velmora::commands
