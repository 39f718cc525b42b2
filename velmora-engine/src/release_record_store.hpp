#pragma once
// Reading and adding to a disk's release record (state/release_record.hpp) in its record store.
// A release notes its placements there before it stores the state that drops them; every load
// and follow of a stored state drops the placements it names.
//
// Both run in the caller's task, with the disk's lock held. read_release_record answers an
// empty record when the store holds none; it fails with Storage for any other read error, or
// with the opening's error. note_releases reads the record again, leaves out its expired
// entries, adds `released` and puts it (a record that does not open is written anew); it
// fails with Storage for a failed read or put, having changed nothing when the put failed.

#include <cstdint>
#include <expected>
#include <span>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/release_record.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<state::ReleaseRecord, state::CoreError>> read_release_record(
    const state::OpenDisk& disk);

[[nodiscard]] Task<std::expected<void, state::CoreError>> note_releases(
    const state::OpenDisk& disk, std::span<const state::ReleasedPlacement> released,
    std::uint64_t now);

// The placements the record names leave the disk's own, and the files naming them get their
// chunks back from this device's copies (released_chunk_recovery.hpp): a state this device
// stored, or the one it loaded, may still place what a release stored meanwhile took away. A
// full state is due when any left; answers whether any did.
[[nodiscard]] Task<bool> take_back_recorded_releases(state::OpenDisk& disk,
                                                     const state::ReleaseRecord& record);

// At the opening of a disk: the placements the record names leave the loaded state, so the
// files naming them wait for their staged copies or count as incomplete; a full state is due
// when any left. A record that cannot be read leaves the placements as they are.
[[nodiscard]] Task<void> drop_recorded_releases(state::OpenDisk& disk);

}  // namespace velmora::engine
