#pragma once
// How many chunk units one engine pass keeps started and not yet delivered: chunk loads of a
// read, sealings and uploads of a write. A new unit starts as soon as one is delivered.

#include <cstddef>

namespace velmora::state {

inline constexpr std::size_t kChunksInFlight = 16;

}  // namespace velmora::state
