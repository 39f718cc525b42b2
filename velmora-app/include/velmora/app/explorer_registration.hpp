#pragma once
// The Explorer entries of this user, rewritten at every start so that they point to the program
// that runs now: the "Velmora" submenus for files and for folders with their verbs, and the
// association of package files (".velmora", of the type "Velmora.Disco"). Each entry starts the
// executable with one flag and the selected path quoted ("<exe>" --flag "%1"); the command lines
// are stored as text for the shell to start and never run here.
//
// register_explorer_verbs deletes the older single verbs and both submenus, then writes the
// submenus and their verbs in table order; register_package_association writes the four keys of
// the association and sends the shell's association notice to the sink it is given (the
// application state's). Neither reports anything: a failure of a single key or value is
// skipped, and with no executable path nothing is touched.
//
// Called on the main thread from the setup step.

#include <optional>
#include <string>
#include <velmora/registry/key_store.hpp>
#include <velmora/shell/change_notice.hpp>

namespace velmora::app {

// This user's key store: "registro.json" in the data folder.
[[nodiscard]] registry::KeyStore user_registry();

// The running program's path ("/proc/self/exe") as text, invalid UTF-8 replaced; none when the
// kernel does not say.
[[nodiscard]] std::optional<std::string> running_executable();

// The same over user_registry() and running_executable(), as start-up runs them.
void register_explorer_verbs();
void register_package_association(const shell::ChangeNoticeSink& change_notify);

void register_explorer_verbs(const registry::KeyStore& store,
                             const std::optional<std::string>& executable);
void register_package_association(const registry::KeyStore& store,
                                  const std::optional<std::string>& executable,
                                  const shell::ChangeNoticeSink& change_notify);

}  // namespace velmora::app
