#pragma once
// StateDelta: one journal entry, stored between full states. Replaying it only adds or
// replaces (nodes, bindings, placements) and swaps in the whole trash list; removals reach
// storage with the next full state. Journal entries have a single layout.

#include <tuple>
#include <utility>
#include <vector>
#include <velmora/state/fat_delta.hpp>
#include <velmora/state/trash_entry.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct StateDelta {
    FatDelta fat;
    // Placements of the chunks added since the previous entry, each under its chunk id.
    std::vector<std::pair<Hash, storage::PlacementEntry>> placement_added;
    std::vector<TrashEntry> trash;  // the whole trash after the change

    static constexpr auto fields() {
        return std::tuple{&StateDelta::fat, &StateDelta::placement_added, &StateDelta::trash};
    }
    bool operator==(const StateDelta&) const = default;
};

// A StateDelta whose nodes and trash stay in the open disk: it encodes as that StateDelta and
// lives no longer than the disk's next change.
struct BorrowedStateDelta {
    BorrowedFatDelta fat;
    std::vector<std::pair<Hash, storage::PlacementEntry>> placement_added;
    const std::vector<TrashEntry>* trash = nullptr;

    static constexpr auto fields() {
        return std::tuple{&BorrowedStateDelta::fat, &BorrowedStateDelta::placement_added,
                          &BorrowedStateDelta::trash};
    }
};

static_assert(std::tuple_size_v<decltype(StateDelta::fields())> ==
              std::tuple_size_v<decltype(BorrowedStateDelta::fields())>);

}  // namespace velmora::state
