#pragma once
// smallest_free_space: the free space a disk's storages still offer, as the size panel shows it.
// The back ends are asked for their quota one at a time, in the disk's order; each one's free
// space is its free figure, else total minus used (0 when used exceeds total). The answer is the
// smallest of them, or none when the list is empty or as soon as one back end fails, answers
// with nothing in it, or gives neither figure (the later ones are then not asked).
//
// Runs in the calling task; the back ends must outlive it. Never fails.

#include <cstdint>
#include <optional>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::optional<std::uint64_t>> smallest_free_space(
    const state::BackendList& backends);

}  // namespace velmora::commands
