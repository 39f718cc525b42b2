#pragma once
// How the engine's long passes (pinning, releasing unreferenced data) report how far they are:
// a callable taking (done, total) in units of the pass (chunks). A pass calls it with (0, total)
// before its first unit, then whenever its count of finished units reaches a multiple of its
// reporting step or the total. Passes call it from their own task only, never concurrently.

#include <cstdint>
#include <functional>

namespace velmora::state {

using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Finished chunks between two reports of a chunk pass.
inline constexpr std::uint64_t kChunkProgressStep = 8;

// Whether `done` finished units out of `total` call for a report.
[[nodiscard]] inline bool progress_due(std::uint64_t done, std::uint64_t total,
                                       std::uint64_t step = kChunkProgressStep) {
    return done % step == 0 || done == total;
}

}  // namespace velmora::state
