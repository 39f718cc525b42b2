#pragma once
// The encrypted package export. scegli_file_pacchetto asks the calling page's save dialog for
// the package's path, proposing the disk's safe file name with ".velmora". esporta_disco_cifrato
// writes the package of a closed disk there as a job on a thread of its own, holding the disk's
// lock the whole time (a second export of the disk waits for it) with a "pacchetto" entry in
// the running-operations table, and answers the package's summary; one "[timing] " line is
// logged.
//
// Only a "dest" this run issued is taken, else "Percorso di destinazione non valido." before
// any work. A disk in the mounted-disks table (mounted, or closing in the background) is refused
// with "err.chiudi_prima.pacchetto", before anything is taken and again once the disk's lock is
// held. Other errors: the space choice's texts, the writer's text unchanged, and for a job that
// ends without an answer "err.sessione.scaduta" while the account session has expired, else
// the system form.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow scegli_file_pacchetto_row();
[[nodiscard]] CommandRow esporta_disco_cifrato_row();

}  // namespace velmora::commands
