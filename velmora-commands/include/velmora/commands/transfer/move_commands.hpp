#pragma once
// The move commands. sposta_disco copies a closed disk's stored objects to another storage of
// its space and verifies them there; called again it resumes the recorded move.
// concludi_spostamento verifies the destination again, then switches the disk's catalog entry
// to it and deletes the disk's objects from the storages it leaves.
//
// Both refuse a disk that the mounted-disks table holds (mounted, or closing in the
// background) with "err.chiudi_prima.spostamento", before taking the disk's lock and again
// once they hold it, so nothing is copied or deleted under a drive that writes.
//
// While a command runs, the running-operations table holds the disk's entry and its other
// side (the name followed by app::kSideSuffix), both showing the same progress; only
// sposta_disco's own entry follows pause and stop. Errors are user errors
// (app/user_error.hpp) or plain texts; a job that ends without an answer gives
// "err.sessione.scaduta" while the account session has expired, else the system form.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/transfer/disk_move.hpp>

namespace velmora::commands {

// Where a disk lies before its move, as the copy result names it.
struct MoveSource {
    std::string tipo;                     // "byo" or "local"
    std::optional<std::string> provider;  // for "byo": describe_storages of its back ends
};

// The first active entry named exactly `name`: "byo" when it lists back ends of its own, else
// (or without such an entry) "local" and no provider.
[[nodiscard]] MoveSource move_source(std::span<const state::DiskEntry> catalog,
                                     std::string_view name);

// "mancanti" 0 when the final check did not run; "pronto" when the copy was neither stopped
// nor left a block unread and the check found nothing missing.
[[nodiscard]] CopyResult copy_result(const transfer::MoveOutcome& outcome, MoveSource source);

[[nodiscard]] CommandRow sposta_disco_row();
[[nodiscard]] CommandRow concludi_spostamento_row();

}  // namespace velmora::commands
