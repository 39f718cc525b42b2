#pragma once
// rename_disk: gives a closed live disk a new name and sets or clears its description in one
// catalog change; its id, storages, keys and stored state stay as they are.
//
// First steps: disk_for_command with the tag "rinomina" under the current name; then, under the
// disk's lock, the mounted-disks table: any handle of the disk, with or without a drive,
// answers the user error "err.chiudi_prima.rinomina" (a worker still running saves the disk,
// and a mount under the new name would open it twice), and so does a read-only view of the
// disk (view_registry.hpp), left under the old name. Then, before the catalog is read, the
// arguments: the new name trimmed of white space at both ends, "il nome del disco non può
// essere vuoto" when nothing is left, the user error of typable_disk_name.hpp when it holds a
// control character or a direction mark; the description trimmed the same way, none when absent,
// null or blank, "descrizione troppo lunga (max 200 caratteri)" beyond 200 characters (Unicode
// scalar values).
//
// The change is one catalog update (under the space's catalog lock): when the trimmed new name
// differs from the current one, an entry of any state bearing it answers "disco già esistente";
// the first live entry of exactly the current name is changed, "disco non trovato" when there
// is none. Names are compared byte for byte; the current name is not trimmed. The disk's
// conversion and re-authorisation marks, keyed by name, follow it to the new name. Every
// refusal leaves the catalog unchanged; the lock and the operation are released before the
// answer. Failures other than the user error are plain texts.

#include <expected>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct DiskRename {
    std::string name;  // the current name, exactly
    std::string space;
    std::string new_name;
    std::optional<std::string> description = std::nullopt;  // none: no description
};

[[nodiscard]] Task<std::expected<void, std::string>> rename_disk(app::AppState& state,
                                                                 DiskRename rename);

// The row body: "name", "space", "newName", "description" (optional).
[[nodiscard]] Task<void> rename_disk_row(CommandContext& context, std::string name,
                                         std::string space, std::string new_name,
                                         std::optional<std::string> description);

}  // namespace velmora::commands
