#pragma once
// The export of a disk's files in the clear. scegli_cartella_export asks the calling page where
// they go: with "formato" exactly "zip" its save dialog (the disk's safe file name with
// ".zip"), else its folder dialog, answering the chosen folder joined with the safe name (not
// created). esporta_in_cartella writes the files under the
// roots ("radici", the whole disk when empty) below a folder, or into one ZIP archive when
// "formato" is exactly "zip" (any other text, "ZIP" included, means a folder), as a job on a
// thread of its own under the disk's lock and an interruptible "export" entry; it answers the
// files written and those left out, and logs one "[timing] " line. A mounted disk stays
// mounted: its plan is taken from the drive's live state under the fs lock; a closed disk is
// opened for the export. The plan (a look at every target, and the fs lock) is made on the
// export's executor, as the export is, so the shared runtime never waits for it.
//
// Only a "dest" this run issued is taken, else "Percorso di destinazione non valido." before
// any work. Errors: the space choice's texts; command_error_text of a failed opening; the job's
// text unchanged; for a job that ends without an answer "err.sessione.scaduta" while the account
// session has expired, else the system form.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow scegli_cartella_export_row();
[[nodiscard]] CommandRow esporta_in_cartella_row();

}  // namespace velmora::commands
