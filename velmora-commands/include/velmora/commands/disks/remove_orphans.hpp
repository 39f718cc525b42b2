#pragma once
// rimuovi_orfani: deletes from a closed disk's storages the orphan objects the page hands back
// from the verification (name, space, chiavi), each only while a fresh scan still finds it an
// orphan.
//
// In order, each refusal before anything is deleted:
//   - the disk in the mounted-disks table, with or without a drive: "err.chiudi_prima.pulizia"
//     ("Chiudi il disco prima di ripulire lo spazio residuo.");
//   - the space choice's text; then, under the disk's lock and the operation "pulizia", the
//     table again, and the opening's command_error_text (the disk is never created);
//   - a failed orphan scan (uploads still in flight, a listing refused): its plain display text.
// No online check is made: the deletions themselves tell.
//
// The keys are taken in the order given, a key given twice twice. A key that is not one of
// this disk's fragments ("disks/{id}/obj/{32 hex digits}") is never deleted, whatever the scan
// says, since the page could name the disk's state or key material: it is skipped, uncounted,
// and named in a diagnostic line "scrub: chiave rifiutata {key}". A key the scan no longer
// reports is skipped without a word, and so, on the cloud space, is one that other computers
// of the account may still name in a save to come: one found unnamed for less than the grace
// before `now_secs` (engine/orphan_sightings.hpp). Each other key is deleted from every back end of
// the disk, one back end after the other and one key after the other; a failed deletion is ignored,
// and the key counts once when at least one back end deleted it. The answer is that count, and one
// line goes to the diagnostic log: "scrub: rimossi {count} oggetti orfani su {keys given}
// indicati". The disk's state is never changed.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::uint64_t, std::string>> remove_orphans(
    app::AppState& state, std::string space, std::string name, std::vector<std::string> keys,
    std::uint64_t now_secs = app::unix_now_secs());

// The row "rimuovi_orfani" (name, space, chiavi).
[[nodiscard]] CommandRow rimuovi_orfani_row();

}  // namespace velmora::commands
