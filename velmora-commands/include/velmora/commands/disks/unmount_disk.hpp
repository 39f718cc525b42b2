#pragma once
// unmount_disk: closes the drive of a mounted disk, in one of three ways chosen under the
// mounted-disks table's lock:
//   "noop"      the disk has no drive (not in the table, or there without one): nothing closes;
//   "immediate" nothing is left to upload: the entry leaves the table and the disk is shut
//               down (drive removed, worker joined, disk finalised); a cloud disk that still
//               held unpublished changes is then published as "sync" while the cloud session
//               is online;
//   "deferred"  chunks still wait: only the drive is removed and the disk saved; the entry
//               stays without a drive while its worker uploads, finalises and ends.
// Unless `force`, a disk being written to (a writer open, or a change under 2 s old) is
// refused, with the files being written ("err.disco.in_uso.*") or the file just written
// ("err.disco.in_uso.appena").
//
// The "chiusura" operation is registered from the choice to the answer, in every mode. The
// drive's removal, the save and the shutdown run on the blocking pool, so the handle's last
// reference drops there. An immediate close holds the disk's lock from before the entry leaves
// the table until the shutdown has ended: a mount, a delete, a purge or any other command on
// the disk waits for the final save rather than open the disk from an older stored state. A
// command holding the lock when the choice is made (a folder export of the mounted disk) is
// waited for, and the choice made again. The publication after an immediate close waits for the
// disk's lock and looks at the table again: a mount that took the disk meanwhile carries the
// changes itself, and a disk renamed or purged meanwhile is never made again. Its failures are
// ignored.
//
// Failures: the refusals above; a failed job's text through the session-expired rule (the
// table keeps what was chosen). Log lines "unmount.blocked", "unmount.deferred",
// "unmount.immediate" and "unmount.total", names through log_value, paths only as file tags.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> unmount_disk(
    app::AppState& state, boost::asio::any_io_executor blocking_pool, std::string name,
    std::string space, bool force);

}  // namespace velmora::commands
