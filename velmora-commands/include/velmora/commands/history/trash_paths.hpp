#pragma once
// trash_paths_by_id: a disk's trash list as a map from each entry's id to the path it had
// before it was trashed; of two entries with one id the later in the list stays.
//
// Pure; any thread.

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <velmora/state/trash_entry.hpp>
#include <velmora/types/fixed_width.hpp>

namespace velmora::commands {

struct TrashIdHash {
    [[nodiscard]] std::size_t operator()(u128 id) const noexcept;
};

using TrashPaths = std::unordered_map<u128, std::string, TrashIdHash>;

[[nodiscard]] TrashPaths trash_paths_by_id(std::span<const state::TrashEntry> trash);

}  // namespace velmora::commands
