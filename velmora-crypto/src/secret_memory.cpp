#include "secret_memory.hpp"

#include <sodium.h>

#include <cassert>

#include "sodium_ready.hpp"

namespace velmora::crypto {

void wipe(std::span<std::uint8_t> bytes) {
    sodium_memzero(bytes.data(), bytes.size());
}

bool equal_in_constant_time(ByteView a, ByteView b) {
    assert(a.size() == b.size());
    ensure_sodium_ready();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmora::crypto
