#pragma once
// Overwriting secrets held outside a LockedKey (a derived record key, a recovery key being
// parsed) once they are no longer needed; the compiler may not drop the writes.

#include <string.h>

#include <cstdint>
#include <span>

namespace velmora::state {

inline void wipe(std::span<std::uint8_t> bytes) {
    ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace velmora::state
