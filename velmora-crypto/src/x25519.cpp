#include "x25519.hpp"

#include <sodium.h>

#include <cassert>

#include "sodium_ready.hpp"

namespace velmora::crypto {

std::array<std::uint8_t, 32> x25519_public_key(KeyView secret) {
    ensure_sodium_ready();
    std::array<std::uint8_t, 32> public_key{};
    // Fails only for an all-zero result, which a clamped scalar cannot give.
    const int result = crypto_scalarmult_base(public_key.data(), secret.data());
    assert(result == 0);
    (void)result;
    return public_key;
}

}  // namespace velmora::crypto
