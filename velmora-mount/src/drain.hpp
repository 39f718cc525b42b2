#pragma once
// The drain: one upload pass over up to `batch_size` of the disk's chunks that have no placement
// yet, their sealed bytes read from the local chunk cache; a copy that does not open as its
// chunk is left out, in the cache and unplaced, and reported. The chunks taken are marked in
// flight so that no other drain takes them, and released again at the end; the placements are
// recorded under the fs lock in groups of 8 while the pass runs. An offline pass without
// progress marks the disk offline; a revoked authorisation marks the disk so. Answers whether
// any chunk was uploaded; `upload_rate` gets the pass's estimate (0 when there was nothing to
// do).
//
// Runs on a plain thread (the worker, the unmount, a command); takes the fs lock only briefly.
// While the uploads run, that thread calls `meanwhile`, when given, every 100 ms, with no lock
// held. A disk marked offline or revoked, or without a chunk cache, drains nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <velmora/mount/shared_fs.hpp>

namespace velmora::mount {

inline constexpr std::uint64_t kWorkerDrainBatch = 64;
inline constexpr std::uint64_t kUnmountDrainBatch = 4;

bool drain(SharedFs& fs, std::uint64_t batch_size, const std::atomic<bool>& stop,
           std::atomic<std::uint64_t>& upload_rate, const std::function<void()>& meanwhile = {});

}  // namespace velmora::mount
