/*
 * Reduces the trash and snapshot lists to the values kept in `StoredLists`: trash entries are
 * copied whole, snapshots shrink to seq, creation time and digest, and both keep their order.
 */
#include <velmora/state/stored_lists.hpp>

namespace velmora::state {

SnapshotKey snapshot_key(const SnapshotRecord& record) {
    return {record.seq, record.created_at, record.snapshot.digest};
}

StoredLists stored_lists(std::span<const TrashEntry> trash,
                         std::span<const SnapshotRecord> snapshots) {
    StoredLists lists{.trash = {trash.begin(), trash.end()}, .snapshots = {}};
    lists.snapshots.reserve(snapshots.size());
    for (const SnapshotRecord& record : snapshots) lists.snapshots.push_back(snapshot_key(record));
    return lists;
}

}  // namespace velmora::state
