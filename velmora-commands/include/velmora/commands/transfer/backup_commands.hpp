#pragma once
// The backup archive's commands (the archive itself: backup_archive.hpp). Neither takes
// arguments or registers an operation; the archive work runs on a thread of its own and no lock
// is held while a dialog is open or the archive is written or read.
//
// export_backup: refused with "err.smonta_prima.esporta" while any disk is in the mounted-disks
// table (mounted or closing) or a reclaim runs, since both write into the folder being read; it
// works signed in or out. The save dialog "Salva il backup Velmora" proposes
// "velmora-backup.zip"; a cancel answers null. Once a path is chosen the backup holds the data
// folder against the commands that change the local disks (backup_gate.hpp) until it answers:
// refused with "err.attendi_prima.esporta" while one is under way, then the first refusal is
// looked at again (the page may have mounted a disk while the dialog was open). A path inside
// the data folder, links resolved, is refused with "err.backup.dentro_cartella" (the archive
// would hold its own partial file), nothing written. The archive is written as "<chosen>.part"
// (0600), removed again on any failure, and renamed over the chosen path once complete; the
// answer is the chosen path.
//
// import_backup: refused with "err.smonta_prima.importa" while any disk is mounted and
// "err.esci_prima.importa" while signed in. The open dialog "Scegli il backup Velmora (.zip)"
// (filter "Archivio ZIP", "zip") and then the folder dialog "Cartella vuota dove ripristinare
// il backup" choose the archive and the destination; a cancel at either answers null. A
// destination holding anything, hidden files included, is refused with
// "err.ripristino.cartella_vuota"; one that cannot be listed is taken. The archive is
// extracted, the local back end opened on the folder, and then, under the session lock, both
// refusals are checked again before "space_dir" is saved and the session switched to the
// folder, signed out. The answer is the folder. A failure after the extraction leaves the
// restored files, the configuration and the session as they were.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow export_backup_row();
[[nodiscard]] CommandRow import_backup_row();

}  // namespace velmora::commands
