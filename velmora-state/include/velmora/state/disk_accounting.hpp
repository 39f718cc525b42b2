#pragma once
// Small accounts of an open disk: the bytes its placed chunks occupy on the storages, the
// placements lying outside a set of back ends (what a move still has to copy), and the kinds of
// its size points for the engine's trace. Back-end ids are compared byte for byte.
//
// All run under the open disk's lock; none fails.

#include <cstdint>
#include <span>
#include <string>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/placement_entry.hpp>

namespace velmora::state {

// placement_stored_bytes (placement_table.hpp) summed over the disk's placements, as the
// table keeps it.
[[nodiscard]] std::uint64_t stored_bytes(const OpenDisk& disk);

// Placements with no fragment or with one on a back end not in `backend_ids`; every placement
// when the set is empty.
[[nodiscard]] std::uint64_t count_placements_outside(const OpenDisk& disk,
                                                     std::span<const std::string> backend_ids);

[[nodiscard]] bool lists_overlap(std::span<const std::string> left,
                                 std::span<const std::string> right);

// The kinds of the size points, oldest first, joined by ",".
[[nodiscard]] std::string state_kinds(const OpenDisk& disk);

}  // namespace velmora::state
