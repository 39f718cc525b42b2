#pragma once
// snapshot_delete: deletes one snapshot of a closed disk and frees the stored data only it still
// kept (name, space, seq). A snapshot that the disk's snapshot view shows (its drive started or
// still starting) is refused first with "err.punto.in_vista", "Il punto è aperto in una
// visualizzazione: chiudila prima di eliminarlo.", since the view still reads its data. The
// disk is taken as open_unmounted_disk gives it (refused while mounted). The first snapshot
// carrying `seq` leaves the list, the others keep their order; the
// size-history points of that snapshot become kind "auto", seq 0 and an empty title, keeping
// their time and bytes. Then what nothing refers to any more is released: the kept versions of
// inodes nothing holds are pruned, the whole state is stored, and only once the record store has
// taken it are the freed chunks' fragments deleted. The answer is the release's GcReport.
//
// Failures: the view's refusal; those of open_unmounted_disk; "snapshot non trovato" for a number
// no snapshot carries, nothing changed or stored; the release's display text, and then no fragment
// is deleted and the stored state still holds the snapshot.

#include <cstdint>
#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<GcReport, std::string>> snapshot_delete(app::AppState& state,
                                                                         std::string space,
                                                                         std::string name,
                                                                         std::uint64_t seq);

// The row "snapshot_delete" (name, space, seq).
[[nodiscard]] CommandRow snapshot_delete_row();

}  // namespace velmora::commands
