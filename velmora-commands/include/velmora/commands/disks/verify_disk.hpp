#pragma once
// verifica_disco: checks a closed disk and repairs what it can, in one pass (name, space).
//
// Under the disk's lock and its "verifica" operation, a disk still in the mounted-disks table is
// refused, with or without a drive: an entry without one still has a worker that uploads and
// saves ("err.chiudi_prima.pulizia"); so is a disk with a read-only view, which reads objects
// the release could free. The disk is opened without ever being created. Then:
//   - the disk's storages are listed once each (engine::list_disk_objects), and every placed
//     chunk some of whose fragments the listing lacks is repaired where the fragments present
//     can rebuild it: its absent fragments are stored again (chunk_recovery.hpp); one that
//     cannot be rebuilt counts as missing;
//   - the chunks the live files name without a placement are gathered with those, with their
//     files;
//   - on a disk of 1 data and 0 parity fragments, where each chunk is stored whole, the orphan
//     objects of the listing are read one at a time while a chunk is still missing, and each
//     tried only against missing chunks of its size: one that opens as a chunk becomes that
//     chunk's placement;
//   - `recuperati` counts the chunks restored and those recovered; the files that still name a
//     missing chunk are listed, each once, in byte order;
//   - what nothing refers to any more is released, which also stores the repaired state,
//     recovered placements included;
//   - when something was recovered or released and no chunk is missing any more, the disk is
//     published with a "sync" snapshot. A publication with a chunk still missing would fail on
//     it, since its content is nowhere to upload from: the report is answered then without one;
//   - the orphans left on the storages are listed: those of the first listing when nothing was
//     restored, recovered or released, else those of a listing taken again; on the cloud space
//     only those found unnamed for the grace before `now_secs`, since another computer of the
//     account may name the others in a save to come (engine/orphan_sightings.hpp).
// The progress of the "verifica" operation moves during the release. On success one line goes
// to the diagnostic log: "verifica: disco={id} recuperati= file_incompleti= orfani_residui=
// liberati= byte=", the counts of the report.
//
// Failures: the space choice's plain text; "err.chiudi_prima.pulizia"; the opening's
// command_error_text; a failed listing, store of a restored fragment, release or
// publication the refusal of its storage
// (storage_refusal_error.hpp), else the session-expired rule over its text (no report, no log
// line; what the release deleted stays deleted). Whatever the
// outcome, the disk, its lock and its operation are released before the answer.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<DiskCheckReport, std::string>> verify_disk(
    app::AppState& state, std::string space, std::string name,
    std::uint64_t now_secs = app::unix_now_secs());

// The row "verifica_disco" (name, space).
[[nodiscard]] CommandRow verifica_disco_row();

}  // namespace velmora::commands
