#pragma once
// SipHash with c compression and d finalisation rounds over a 128-bit key (two little-endian
// 64-bit halves). The mount's file tags and the cloud cache folder names use SipHash-1-3. Pure.

#include <cstdint>
#include <span>

namespace velmora::crypto {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

[[nodiscard]] std::uint64_t siphash(int c_rounds, int d_rounds, SipKey key,
                                    std::span<const std::uint8_t> data);

[[nodiscard]] inline std::uint64_t siphash13(SipKey key, std::span<const std::uint8_t> data) {
    return siphash(1, 3, key, data);
}

}  // namespace velmora::crypto
