#pragma once
// snapshot_create: takes a snapshot of a disk's files under the user's label (name, space,
// label; the label as sent, the empty one included) and answers its SnapshotInfo: its number,
// the label, the snapshot clock's time noted before anything else, auto false and the empty
// summary (snapshot_list gives the stored one).
//
// A disk in the mounted-disks table, found there at first or once the closed disk's lock is
// held, is snapshotted on its live state by a job on the blocking pool; the session mutex is
// held only to read whether the cloud session is online.
//   - A cloud disk whose account session is online is published (the label, kind "manual"); the
//     number is that of the snapshot the publication recorded. A copy in progress, or uploads
//     not drained within 30 s, give "err.copia_in_corso.punto"; any other failure, the job's
//     own included, the session-expired rule over its text.
//   - Any other mounted disk gets a manual snapshot. The service's failure is its text as it
//     stands ("una copia è ancora in corso su questo disco" while a file is being written); the
//     job's own failure goes through the session-expired rule.
// A closed disk is held under its lock and the operation "punto", opened without ever being
// created, snapshotted, stored and committed, and released before the answer. Failures: the
// space choice's text, the engine's display text ("disco non trovato", a storage error).

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<SnapshotInfo, std::string>> snapshot_create(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string name,
    std::string label);

// The row "snapshot_create" (name, space, label).
[[nodiscard]] CommandRow snapshot_create_row();

}  // namespace velmora::commands
