/*
 * Wipes bytes with sodium_memzero, which is not optimised away, and appends to a SecretBuffer
 * within its reserved room.
 */
#include <sodium.h>

#include <cassert>
#include <velmora/cp-client/secret_bytes.hpp>

namespace velmora::cp_client {

void wipe_bytes(std::span<std::uint8_t> bytes) {
    sodium_memzero(bytes.data(), bytes.size());
}

void SecretBuffer::append(std::span<const std::uint8_t> more) {
    // The room must be reserved beforehand: growing would move the bytes to a new block.
    assert(bytes_.size() + more.size() <= bytes_.capacity());
    bytes_.insert(bytes_.end(), more.begin(), more.end());
}

}  // namespace velmora::cp_client
