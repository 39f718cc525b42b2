/*
 * Puts the rows of the transfer commands into the command table: the space folder, backups, disk
 * packages, disk moves and the export to a folder. Each row is built by its own function, which
 * for the packages pairs the name the page calls with a handler and its arguments.
 */
#include <velmora/commands/transfer/backup_commands.hpp>
#include <velmora/commands/transfer/data_folder_commands.hpp>
#include <velmora/commands/transfer/folder_export_commands.hpp>
#include <velmora/commands/transfer/move_commands.hpp>
#include <velmora/commands/transfer/package_export_commands.hpp>
#include <velmora/commands/transfer/package_import_commands.hpp>
#include <velmora/commands/transfer/transfer_commands.hpp>

namespace velmora::commands {

// A new transfer command needs its row added here as well as its row function.
void add_transfer_commands(CommandTable& table) {
    table.add(space_dir_row());
    table.add(pick_space_dir_row());
    table.add(set_space_dir_row());
    table.add(export_backup_row());
    table.add(import_backup_row());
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
