#pragma once
// mount_at_letter: puts a disk of a space on a drive letter and opens Explorer on it. Answers
// whether the disk keeps its state in the previous format (the caller then offers the
// conversion; the disk is also added to the conversion marks), or the error string.
//
// A disk already in the mounted-disks table with a drive answers "err.disco.gia_montato". One
// there without a drive (a background session, or a disk whose drive was detached while its
// uploads go on) gets a drive again on the same handle: at its former drive when it had one,
// else at `drive`; the disk is not reopened and no operation is registered. The table stays
// locked across that re-attach, so no reader sees a handle half set.
//
// Otherwise a disk of the local space is refused with "err.backup.in_corso" while the data
// folder's backup runs, and else holds its change against it (backup_gate.hpp) until the disk is
// in the table; the "apertura" operation is registered for the whole step, the space chosen under
// the session mutex, and the disk's own lock taken and held to the end, so a verification,
// rename, trash or purge never works on a disk while it is being mounted, and a mount that
// comes while an immediate unmount of the disk shuts it down (unmount_disk.hpp) waits for its
// last save before it opens the disk. Under that lock the
// table is looked at again, the disk opened (created when its space has no disk of that name),
// its declared size read (a failure counts as none), its snapshot policy settled
// (mount_snapshot_policy.hpp) and its drive started; the table is locked only to look and to
// insert, never across the drive start.
//
// Failures: the space choice's plain text; the opening's command_error_text; a drive letter in
// use "err.disco.lettera_occupata" with `lettera`; any other drive failure the session-expired
// rule over the mount error's text. Nothing is left in the table then.
//
// Log lines (diagnostic log): "mount.total ms= open_ms= ret_ms= name= drive=",
// "mount.formato_precedente name=" and "mount.reattach ms= name= (ri-aggancio, no riapertura)",
// names written through log_value.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disk_access/drive.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<bool, std::string>> mount_at_letter(app::AppState& state,
                                                                     std::string name, Drive drive,
                                                                     std::string space);

}  // namespace velmora::commands
