#pragma once
// The size history of a disk: the stored bytes of its placed chunks (stored_bytes) at
// snapshots, save points and publications, at most 200 points, oldest first. Runs under the
// open disk's lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <velmora/state/open_disk.hpp>

namespace velmora::state {

inline constexpr std::size_t kMaxSizePoints = 200;

// Appends a point of the disk's stored bytes now, dropping the oldest beyond the limit. A
// point of any kind but "manual" with the time and bytes of the newest point is not recorded.
void record_size_point(OpenDisk& disk, std::uint64_t at, std::uint64_t seq, std::string kind,
                       std::string title);

}  // namespace velmora::state
