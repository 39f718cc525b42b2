/*
 * Builds a 64-bit random number from eight bytes of crypto::random_bytes, the first becoming the
 * most significant.
 */
#include <array>
#include <velmora/app/service_sources.hpp>
#include <velmora/crypto/random.hpp>

namespace velmora::app {

std::uint64_t system_random_u64() {
    std::array<std::uint8_t, 8> bytes{};
    crypto::random_bytes(bytes);
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

}  // namespace velmora::app
