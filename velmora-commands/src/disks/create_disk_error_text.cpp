/*
 * Chooses the text shown when a disk could not be created, from the most specific cause to the
 * most general. Only a name already in use needs another catalog read, to tell a disk in the trash
 * from an existing one.
 */
#include <velmora/commands/disks/create_disk_error_text.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::commands {
namespace {

bool storage_unreachable(const state::CoreError& error) {
    const auto* storage = error.payload_if<storage::StorageError>();
    // Errors that carry no storage payload give a null pointer and so do not count as unreachable.
    return storage != nullptr && storage->kind == storage::StorageErrorKind::Offline;
}

Task<bool> held_by_trashed_disk(const engine::Space& space, std::string_view name) {
    auto entries = co_await state::load_disk_catalog(space.records());
    // A catalog that cannot be read answers false, so the user gets the general text about the
    // name instead of a second error.
    co_return entries.has_value() && state::find_trashed_disk_entry(*entries, name) != nullptr;
}

}  // namespace

Task<std::string> create_disk_error_text(state::CoreError error, const engine::Space& space,
                                         std::string name) {
    if (std::optional<std::string> refused = storage_refusal_error(error)) co_return *refused;
    if (storage_unreachable(error)) {
        co_return "Server Velmora non raggiungibile: il disco non è stato creato. Riprova quando "
                  "torna disponibile.";
    }
    // Any other kind keeps its own message; past this line the error is known to be a name
    // conflict.
    if (error.kind() != state::CoreError::Kind::DiskExists) co_return error.message();
    const bool trashed = co_await held_by_trashed_disk(space, name);
    if (trashed) {
        co_return "Un disco chiamato «" + name +
            "» è nel Cestino dischi (eliminato, ma recuperabile per 30 giorni), e ne tiene "
            "ancora il nome. Aprilo dal «🗑 Cestino dischi» per ripristinarlo o eliminarlo "
            "definitivamente, oppure scegli un altro nome.";
    }
    co_return "Esiste già un disco con questo nome.";
}

}  // namespace velmora::commands
