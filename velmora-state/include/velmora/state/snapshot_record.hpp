#pragma once
// SnapshotRecord: one snapshot of a disk as its state lists them, oldest first.

#include <cstdint>
#include <string>
#include <tuple>
#include <velmora/state/snapshot.hpp>
#include <velmora/state/version_summary.hpp>

namespace velmora::state {

struct SnapshotRecord {
    Snapshot snapshot;
    std::string label;
    std::uint64_t created_at = 0;  // Unix seconds
    bool automatic = false;        // the stored `auto` flag: taken by the schedule, not asked for
    std::uint64_t seq = 0;
    VersionSummary summary;

    static constexpr auto fields() {
        return std::tuple{&SnapshotRecord::snapshot,   &SnapshotRecord::label,
                          &SnapshotRecord::created_at, &SnapshotRecord::automatic,
                          &SnapshotRecord::seq,        &SnapshotRecord::summary};
    }
    bool operator==(const SnapshotRecord&) const = default;
};

}  // namespace velmora::state
