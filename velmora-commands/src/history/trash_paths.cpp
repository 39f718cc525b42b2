/*
 * Hashes 128-bit trash ids and maps each id to its original path.
 */
#include <cstdint>
#include <functional>
#include <velmora/commands/history/trash_paths.hpp>

namespace velmora::commands {

std::size_t TrashIdHash::operator()(u128 id) const noexcept {
    const auto low = static_cast<std::uint64_t>(id);
    const auto high = static_cast<std::uint64_t>(id >> 64);
    // The multiplier keeps ids with two equal halves from all folding to 0, as a plain xor would.
    return std::hash<std::uint64_t>{}(low ^ (high * 0x9E3779B97F4A7C15ULL));
}

TrashPaths trash_paths_by_id(std::span<const state::TrashEntry> trash) {
    TrashPaths paths;
    paths.reserve(trash.size());
    // For a repeated id the later path wins.
    for (const state::TrashEntry& entry : trash)
        paths.insert_or_assign(entry.id, entry.original_path);
    return paths;
}

}  // namespace velmora::commands
