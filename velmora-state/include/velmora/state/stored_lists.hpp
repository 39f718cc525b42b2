#pragma once
// StoredLists: the disk trash and the restore points of the full state this device last loaded
// or stored, kept beside its tree (OpenDisk::stored_tree) so that this device's own additions
// and removals can be told apart from another device's when a newer stored state is followed
// (stored_state_follow.hpp). A restore point is known by its key alone: its tree is not copied.

#include <cstdint>
#include <span>
#include <vector>
#include <velmora/state/snapshot_record.hpp>
#include <velmora/state/trash_entry.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct SnapshotKey {
    std::uint64_t seq = 0;
    std::uint64_t created_at = 0;
    Hash digest;

    bool operator==(const SnapshotKey&) const = default;
};

[[nodiscard]] SnapshotKey snapshot_key(const SnapshotRecord& record);

struct StoredLists {
    std::vector<TrashEntry> trash;
    std::vector<SnapshotKey> snapshots;
};

[[nodiscard]] StoredLists stored_lists(std::span<const TrashEntry> trash,
                                       std::span<const SnapshotRecord> snapshots);

}  // namespace velmora::state
