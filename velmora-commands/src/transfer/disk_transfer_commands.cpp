/*
 * Adds the rows for package export and import, disk moves and folder export to the caller's
 * command table; each row is built by a function from the headers included here, which binds a
 * command name to its handler.
 */
#include <velmora/commands/transfer/disk_transfer_commands.hpp>
#include <velmora/commands/transfer/folder_export_commands.hpp>
#include <velmora/commands/transfer/move_commands.hpp>
#include <velmora/commands/transfer/package_export_commands.hpp>
#include <velmora/commands/transfer/package_import_commands.hpp>

namespace velmora::commands {

void add_disk_transfer_commands(CommandTable& table) {
    table.add(scegli_file_pacchetto_row());
    table.add(esporta_disco_cifrato_row());
    table.add(scegli_pacchetto_da_importare_row());
    table.add(sbircia_pacchetto_row());
    table.add(importa_disco_cifrato_row());
    table.add(sposta_disco_row());
    table.add(concludi_spostamento_row());
    table.add(scegli_cartella_export_row());
    table.add(esporta_in_cartella_row());
}

}  // namespace velmora::commands
