/*
 * Answers questions about an open disk's placements and size history by scanning its data without
 * changing it.
 */
#include <algorithm>
#include <velmora/state/disk_accounting.hpp>

namespace velmora::state {

namespace {

bool contains(std::span<const std::string> texts, const std::string& text) {
    return std::ranges::find(texts, text) != texts.end();
}

// An entry counts as outside when even one fragment is on an unlisted backend: with a and b
// listed, fragments on a and c give true. An entry without fragments counts too.
bool lies_outside(const storage::PlacementEntry& entry, std::span<const std::string> backend_ids) {
    return entry.fragments.empty() ||
           std::ranges::any_of(entry.fragments, [&](const storage::FragmentLoc& fragment) {
               return !contains(backend_ids, fragment.backend);
           });
}

}  // namespace

std::uint64_t stored_bytes(const OpenDisk& disk) {
    return disk.placement.stored_bytes();
}

std::uint64_t count_placements_outside(const OpenDisk& disk,
                                       std::span<const std::string> backend_ids) {
    // With no backends listed every placement is outside, so the scan is skipped.
    if (backend_ids.empty()) {
        return disk.placement.size();
    }
    return std::ranges::count_if(disk.placement, [&](const auto& placed) {
        return lies_outside(placed.second, backend_ids);
    });
}

bool lists_overlap(std::span<const std::string> left, std::span<const std::string> right) {
    return std::ranges::any_of(left,
                               [&](const std::string& text) { return contains(right, text); });
}

std::string state_kinds(const OpenDisk& disk) {
    std::string kinds;
    for (const SizePoint& point : disk.size_history) {
        // Only later kinds get a comma, so x and y give x,y.
        if (!kinds.empty()) {
            kinds += ',';
        }
        kinds += point.kind;
    }
    return kinds;
}

}  // namespace velmora::state
