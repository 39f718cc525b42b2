#pragma once
// The mounted-disks table's entries whose disk has finished its work in the background (its
// worker finalised after the drive was detached): the table keeps them until a reader prunes.
//
// take_finalised_mounts is called with the table's lock held (inside AppState::mounts.with):
// it removes those entries and hands their handles back, so the lock covers the pruning and
// whatever the caller reads next. Releasing a handle runs the unmount sequence, which joins the
// disk's worker: release_on_blocking_pool drops the handles on a thread of the blocking pool,
// never on the caller's (the main thread must not wait for a worker). Neither fails.

#include <boost/asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <vector>
#include <velmora/app/app_state.hpp>

namespace velmora::commands {

using MountTable = std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>;
using MountHandles = std::vector<std::shared_ptr<mount::MountHandle>>;

[[nodiscard]] MountHandles take_finalised_mounts(MountTable& mounts);

void release_on_blocking_pool(const boost::asio::any_io_executor& pool, MountHandles handles);

}  // namespace velmora::commands
