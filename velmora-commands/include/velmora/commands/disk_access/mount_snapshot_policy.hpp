#pragma once
// The automatic snapshots a mount gives a disk. A cloud disk mounted while the cloud session is
// online takes a snapshot every interval: its catalog entry's own, else the configuration's
// `snapshot_interval_secs`, else 3600 s; kept all for 30 days, then one a week up to a year.
// A local disk, and a cloud disk mounted while offline, get none (`enabled` 0). An unreadable
// catalog counts as no entry, an unreadable configuration as the defaults.
//
// The session mutex is held only to look at the cloud session; the catalog is read after.

#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/mount/snapshot_policy.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<mount::SnapshotPolicy> mount_snapshot_policy(app::AppState& state,
                                                                std::string_view space,
                                                                std::string_view name);

}  // namespace velmora::commands
