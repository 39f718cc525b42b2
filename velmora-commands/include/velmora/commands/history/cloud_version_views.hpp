#pragma once
// The version views: a cloud disk as one kept version of its state record left it, on a
// read-only drive of its own (view_registry.hpp, kind ViewKind::cloud_version), beside the disk
// itself and its snapshot view. Each command takes (name, space); the space text is only part
// of the view's keys, the disk always the cloud space's (cloud_disk_lookup.hpp).
//
//   cloud_view_disk_version       (name, space, at) closes the disk's version view first, then
//                                 under the session mutex finds the disk and opens version `at`
//                                 (engine::open_disk_version: the entry's back ends at its
//                                 redundancy, or the space's default back end at 4 + 2 when it
//                                 lists none; the primary store; no journal), releases the
//                                 mutex and opens the view; `at` is remembered in
//                                 AppState::version_views and Explorer opened on the drive.
//                                 Answers the drive ("Z:"). A failure after the close leaves
//                                 the disk without a version view.
//   cloud_disk_version_view_open  null without a view, else VersionViewInfo {"drive", "at"}
//                                 (at 0 when none was remembered). Never fails; touches neither
//                                 the session nor the cloud.
//   cloud_open_disk_version_view  Explorer on the view's drive; "err.nessuna_vista" without one.
//   cloud_close_disk_version_view closes the view and forgets its version; null also without.
//
// Failures of cloud_view_disk_version: "err.cloud.non_connesso"; the engine's display text of
// the lookup, the back ends or the version's opening (a store without history refuses it as
// "storage: operazione non supportata: ..."); the registry's (no letter, the drive's start,
// the close). No disk lock is taken and no operation registered.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow cloud_view_disk_version_row();
[[nodiscard]] CommandRow cloud_disk_version_view_open_row();
[[nodiscard]] CommandRow cloud_open_disk_version_view_row();
[[nodiscard]] CommandRow cloud_close_disk_version_view_row();

}  // namespace velmora::commands
