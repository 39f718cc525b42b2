#pragma once
// The figures a space keeps of one of its disks (state/kept_disk_figures.hpp), checked against
// the disk's record store: they are still the disk's while the store holds the very sealed
// full state they were taken on and no journal entry past those they count. Costs the state
// record's version tag where the store gives one and it is still the stamp's, and a read of one
// journal entry. Else, on a store that never gives tags, where the stamp knows the state's witness
// (state/state_witness.hpp), a read of the witness beside that entry: a witness unchanged shows the
// state unchanged without reading it. Else, or when the witness is gone, a read of the stored state
// (whose tag, asked before, then goes with the stamp), beside the entry when no witness was read.
// Nothing is decoded.
//
// None when nothing is kept, when the store answers otherwise (another device stored a newer
// state, the record no longer reads, the store cannot be reached) or when the entry now gives
// the disk another redundancy than the figures know. Runs in the caller's task.

#include <optional>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/kept_disk_figures.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::optional<state::DiskFigures>> checked_kept_figures(
    const Space& space, const state::DiskEntry& entry);

}  // namespace velmora::engine
