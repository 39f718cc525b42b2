#pragma once
// nome_disco_libero: whether a new disk of a space may take a name, as the page asks before it
// imports a package under it. The name is trimmed of white space at both ends and compared byte
// for byte (no case folding) with the catalog's names, which are taken as stored: false when a
// live disk or one in the disk trash bears it, the rule by which a creation or an import would
// refuse it; true otherwise, also when only a disk being purged bears it.
//
// The session mutex is held only to choose the space ("cloud" the cloud space, any other text
// the local one); the catalog is read after. Failures, as plain texts: the space choice's
// refusal ("Non connesso a un account Velmora.", "Non autenticato."); the display text of a
// catalog that cannot be read. Nothing changes.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<bool, std::string>> nome_disco_libero(app::AppState& state,
                                                                       std::string name,
                                                                       std::string space);

// The row body: "name", "space".
[[nodiscard]] Task<void> nome_disco_libero_row(CommandContext& context, std::string name,
                                               std::string space);

}  // namespace velmora::commands
