#pragma once
// The data folder's commands.
//
// space_dir (no arguments): the session's data folder as text.
//
// pick_space_dir (no arguments): the folder dialog (page_dialogs.hpp) titled "Scegli la cartella
// dello spazio dati Velmora", starting in the current data folder; the chosen folder as text,
// or null when cancelled. It checks nothing: set_space_dir does.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow space_dir_row();
[[nodiscard]] CommandRow pick_space_dir_row();

}  // namespace velmora::commands
