#pragma once
// DiskMode: how a disk uses the local data space, stored in its catalog entry as a u32
// index. Reading refuses any index but 0 and 1.

#include <cstdint>

namespace velmora::state {

enum class DiskMode : std::uint8_t {
    // A local chunk cache and pending-upload folder; records read through the space's
    // mirror first. Only these disks can keep files available offline.
    Cached = 0,
    // No local cache or pending folder; records read from the primary store alone.
    Ephemeral = 1,
};

constexpr std::uint32_t variant_count(DiskMode) {
    return 2;
}

}  // namespace velmora::state
