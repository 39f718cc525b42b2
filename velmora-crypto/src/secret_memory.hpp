#pragma once
// Handling of temporary secrets: wiping that the compiler may not drop, and comparison
// whose time does not depend on where the bytes differ.

#include <cstdint>
#include <span>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

void wipe(std::span<std::uint8_t> bytes);

template <class T>
void wipe_object(T& object) {
    wipe({reinterpret_cast<std::uint8_t*>(&object), sizeof object});
}

// Both spans must have the same length.
[[nodiscard]] bool equal_in_constant_time(ByteView a, ByteView b);

}  // namespace velmora::crypto
