#pragma once
// The snapshot views: a disk as one of its snapshots left it, on a read-only drive of its own
// (view_registry.hpp, kind ViewKind::snapshot), beside the disk itself whether that is mounted
// or not. No disk lock is taken and no operation registered: a view neither blocks nor is
// blocked by the commands on the disk. Each command takes (name, space); two spellings of the
// local space reach the same view.
//
//   snapshot_view         (name, space, seq) closes the disk's snapshot view first, then
//                         chooses the space (under the session mutex, released at once), opens
//                         the disk afresh without ever creating it or writing anything, makes
//                         its files those of snapshot `seq` and opens the view; the snapshot's
//                         number is remembered in AppState::snapshot_views and Explorer opened
//                         on the drive. Answers the drive ("Z:"). A failure after the close
//                         leaves the disk without a snapshot view.
//   snapshot_view_status  null without a view, else SnapshotViewInfo {"drive", "seq"} (seq 0
//                         when none was remembered). Never fails.
//   snapshot_view_open    Explorer on the view's drive; "err.nessuna_vista" without a view.
//   snapshot_close_view   closes the view and forgets its number; null also without a view.
//
// Failures of snapshot_view: the space choice's text; the opening's or the snapshot's display
// text ("disco non trovato", "snapshot non trovato"); the registry's (no letter, the drive's
// start, the close).

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow snapshot_view_row();
[[nodiscard]] CommandRow snapshot_view_status_row();
[[nodiscard]] CommandRow snapshot_view_open_row();
[[nodiscard]] CommandRow snapshot_close_view_row();

}  // namespace velmora::commands
