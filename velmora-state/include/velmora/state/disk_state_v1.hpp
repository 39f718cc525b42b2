#pragma once
// The first layout of the disk state, still read from disks that have not been converted:
// the same nine fields as DiskState, except that its file nodes carry no `completo` flag.
// These records are frozen history: they must keep their own field lists even when the
// current records change.

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/fat_node.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/fixed_width.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct FileNodeV1 {
    std::vector<storage::ChunkRef> chunks;
    std::uint64_t size = 0;

    static constexpr auto fields() { return std::tuple{&FileNodeV1::chunks, &FileNodeV1::size}; }
    bool operator==(const FileNodeV1&) const = default;
};

// Variant 0 a file, 1 a folder, as in FatNode.
using FatNodeV1 = std::variant<FileNodeV1, Folder>;

struct FatStateV1 {
    std::unordered_map<Hash, FatNodeV1> nodes;
    InodeMap inodes;
    InodeId root;
    u128 last_inode = 0;

    static constexpr auto fields() {
        return std::tuple{&FatStateV1::nodes, &FatStateV1::inodes, &FatStateV1::root,
                          &FatStateV1::last_inode};
    }
    bool operator==(const FatStateV1&) const = default;
};

struct DiskStateV1 {
    FatStateV1 fat;
    PlacementMap placement;
    std::vector<TrashEntry> trash;
    std::vector<SnapshotRecord> snapshots;
    InodeVersions inode_versions;
    std::optional<VersionSummary> last_change;
    bool chunk_keys_masked = false;
    std::uint64_t next_snapshot_seq = 0;
    std::vector<SizePoint> size_history;

    static constexpr auto fields() {
        return std::tuple{&DiskStateV1::fat,
                          &DiskStateV1::placement,
                          &DiskStateV1::trash,
                          &DiskStateV1::snapshots,
                          &DiskStateV1::inode_versions,
                          &DiskStateV1::last_change,
                          &DiskStateV1::chunk_keys_masked,
                          &DiskStateV1::next_snapshot_seq,
                          &DiskStateV1::size_history};
    }
    bool operator==(const DiskStateV1&) const = default;
};

// The current form of an old file table: every file node gets `completo` true, folders are
// taken over, and every node keeps the key it was stored under (digests are not recomputed).
[[nodiscard]] FatState fat_from_v1(FatStateV1 old);

// Every field taken over, the file table converted with fat_from_v1.
[[nodiscard]] DiskState disk_state_from_v1(DiskStateV1 old);

}  // namespace velmora::state
