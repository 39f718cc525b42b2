#pragma once
// DiskState: the whole persistent state of one disk, sealed as one object on a full save.
// The declaration order of the fields is the stored order of the current layout; the layout
// that disks of the first format hold is DiskStateV1 (disk_state_v1.hpp).

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>
#include <velmora/state/fat_state.hpp>
#include <velmora/state/file_version.hpp>
#include <velmora/state/size_point.hpp>
#include <velmora/state/snapshot_record.hpp>
#include <velmora/state/trash_entry.hpp>
#include <velmora/state/version_summary.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// Where each chunk's fragments lie, keyed by chunk id.
using PlacementMap = std::unordered_map<Hash, storage::PlacementEntry>;

struct DiskState {
    FatState fat;
    PlacementMap placement;
    std::vector<TrashEntry> trash;          // in the order items were moved there
    std::vector<SnapshotRecord> snapshots;  // in the order they were taken
    InodeVersions inode_versions;           // at most 100 per file, oldest first
    // The change summary last computed; written with every full state, dropped on reading.
    std::optional<VersionSummary> last_change;
    // Whether every ChunkRef key in this state is masked with the disk's per-chunk mask.
    bool chunk_keys_masked = false;
    std::uint64_t next_snapshot_seq = 0;
    std::vector<SizePoint> size_history;  // at most 200 points, oldest first

    static constexpr auto fields() {
        return std::tuple{&DiskState::fat,
                          &DiskState::placement,
                          &DiskState::trash,
                          &DiskState::snapshots,
                          &DiskState::inode_versions,
                          &DiskState::last_change,
                          &DiskState::chunk_keys_masked,
                          &DiskState::next_snapshot_seq,
                          &DiskState::size_history};
    }
    bool operator==(const DiskState&) const = default;
};

}  // namespace velmora::state
