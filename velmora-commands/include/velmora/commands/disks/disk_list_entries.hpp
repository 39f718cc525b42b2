#pragma once
// disk_list_entries: the disk list's cards from what was gathered of each space
// (disk_list_status.hpp) and the live tables of the application state. The order: the live
// disks of each space, spaces in the order given, then the disks being reclaimed of each space.
// Nothing is sorted, merged or dropped.
//
// First the finished background closings are taken out of the mounted-disks table, so a disk
// whose deferred closing has ended shows neither a drive nor `closing`; they are released once
// the table is free again. A listed disk whose storage authorisation its mount found revoked
// gets a re-authorisation mark, which stays after the unmount until the disk is reconnected.
// These are the only changes. The figures of a disk held by the mount layer (its counts and
// sizes) are those of its live state, read without waiting for its lock; the others are those
// of its last save.
//
// Locks, in this order, each a plain mutex: the mounted-disks table from the pruning to the
// end; inside it the re-authorisation marks for each entry and the conversion marks once, to
// copy them; then the reclaim progress table, and inside it the operations table for each
// lookup. A mounted disk's file-system lock is taken, through the mount layer, to read its
// authorisation flag.

#include <optional>
#include <span>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disks/disk_list_status.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/disk_size_map.hpp>

namespace velmora::commands {

// One space as the listing gathered it.
struct GatheredSpace {
    std::string space;  // "local" or "cloud"
    SpaceListing listing;
    std::optional<state::DiskSizeMap> sizes;  // none when the sizes could not be read
    std::vector<state::DiskEntry> reclaiming;
};

[[nodiscard]] std::vector<DiskListEntry> disk_list_entries(app::AppState& state,
                                                           std::span<const GatheredSpace> spaces);

}  // namespace velmora::commands
