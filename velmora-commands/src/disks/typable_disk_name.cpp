/*
 * Refuses a disk name that holds control characters, with a text ready for the user.
 */
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/typable_disk_name.hpp>
#include <velmora/state/disk_name_characters.hpp>

namespace velmora::commands {

std::expected<void, std::string> typable_disk_name(std::string_view name) {
    // Only characters are judged here; rename_disk tests for an empty name itself before it calls
    // this.
    if (!state::holds_disk_name_control(name)) return {};
    return std::unexpected(app::i18n_error(
        "err.disco.nome_caratteri", {},
        "Il nome del disco non può contenere a capo, caratteri di controllo o segni che "
        "invertono la direzione del testo."));
}

}  // namespace velmora::commands
