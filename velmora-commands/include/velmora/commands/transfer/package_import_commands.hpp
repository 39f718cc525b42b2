#pragma once
// The encrypted package import. scegli_pacchetto_da_importare asks the calling page's open
// dialog for a package file. sbircia_pacchetto opens a package's sealed manifest with the
// chosen space's keys and answers what the page proposes a name from, registering nothing; its
// name is the one the import gives the manifest's (transfer::importable_package_name).
// importa_disco_cifrato rebuilds the disk from the package onto the chosen destination as a
// job on a thread of its own, under the lock and the "importazione" entry (interruptible, with
// the destination's storage label as provider) of (space, package stem followed by
// app::kImportSuffix), listed under the stem, and answers the disk's name and counts; one
// "[timing] " line is logged.
//
// Both take only a "file" this run issued (an open dialog's answer, or the path handed over by
// "richiesta_importazione"), else "Percorso non valido." before any work; a typed "nome" holding
// a control character or a direction mark is refused first (typable_disk_name.hpp).
// Errors: the space choice's and the destination's texts, the reader's and the importer's
// texts unchanged, and for a job that ends without an answer "err.sessione.scaduta" while the
// account session has expired, else the system form.

#include <string>
#include <string_view>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

// The package file's name without its last extension, "\" and "/" both separating; "…" when
// the path names no file (empty, a folder ending in a separator, a drive, "..").
[[nodiscard]] std::string package_stem(std::string_view path);

[[nodiscard]] CommandRow scegli_pacchetto_da_importare_row();
[[nodiscard]] CommandRow sbircia_pacchetto_row();
[[nodiscard]] CommandRow importa_disco_cifrato_row();

}  // namespace velmora::commands
