#pragma once
// The settings panel's synchronous commands over "config.json", read afresh on every call:
//   "tema_get", "tema_set" (tema): "sistema", "chiaro" or "scuro"; a stored text that is one of
//     them once trimmed reads back as stored, anything else as "scuro".
//   "lingua_get", "lingua_set" (lingua): "it" or "en"; otherwise it reads as "".
//   "close_action_get", "close_action_set" (action): "keep", "lock" or "quit" (close_action.hpp
//     for the reading; anything else reads as "keep").
//   "lock_on_suspend_get", "lock_on_suspend_set" (enabled).
//   "beta_accetta": the current beta conditions (kBetaConditions) are accepted.
//   "rimanda_aggiornamento" (versione): the update put off, stored as given.
// Getters never fail: a missing or unreadable file gives the defaults. A setter checks its
// value exactly (case and blanks count) before anything is read, answering
// "err.tema_non_valido", "err.lingua_non_valida" or "err.azione_non_valida" with `valore`,
// then changes its one field through update_config and answers null, or the plain text of a
// failed save (the file then keeps what it held).

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_settings_commands(CommandTable& table);

}  // namespace velmora::commands
