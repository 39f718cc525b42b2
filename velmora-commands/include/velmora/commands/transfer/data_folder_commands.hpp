#pragma once
// The data folder's commands.
//
// space_dir (no arguments): the session's data folder as text.
//
// pick_space_dir (no arguments): the folder dialog (page_dialogs.hpp) titled "Scegli la cartella
// dello spazio dati Velmora", starting in the current data folder; the chosen folder as text,
// or null when cancelled. It checks nothing: set_space_dir does.
//
// set_space_dir (path, moveData): makes `path` the data folder, in the session and as
// "space_dir" of the configuration (absolute and normalised), answering null. Refused before
// any work: a path no dialog of this run issued ("Percorso non valido."); any mounted disk
// ("err.smonta_prima.cartella"); a backup of the folder under way ("err.backup.in_corso",
// backup_gate.hpp: the switch holds its change against one to the end). Then, under the session
// lock to the end: signed in ("err.esci_prima.cartella"). The data moves only when moveData is
// set, the old folder is a data space and the new one is not; a target inside the moving entries
// or holding the old folder is refused (space_dir_move.hpp). The new folder, when missing, is
// made readable by this user only, as at start-up, and the back end opened on it (its
// "backend: " text on failure); the entries are copied (private too), the configuration saved,
// the session switched, and only then the old entries removed; a failed copy or save leaves the
// old folder in use and untouched, with no copies left in the new one.

#include <filesystem>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow space_dir_row();
[[nodiscard]] CommandRow pick_space_dir_row();
[[nodiscard]] CommandRow set_space_dir_row();

// Absolute, without "." or ".." parts and without a trailing separator.
[[nodiscard]] std::filesystem::path normalised_folder(const std::filesystem::path& folder);

}  // namespace velmora::commands
