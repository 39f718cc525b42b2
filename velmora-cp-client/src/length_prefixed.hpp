#pragma once
// A part preceded by its length in two bytes, big-endian, as OPAQUE and the OPRF frame their
// inputs. The part is at most 65,535 bytes.

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <velmora/cp-client/secret_bytes.hpp>

namespace velmora::cp_client {

inline void append_with_length(SecretBuffer& buffer, std::span<const std::uint8_t> part) {
    assert(part.size() <= 0xffff);
    const std::array<std::uint8_t, 2> length{static_cast<std::uint8_t>(part.size() >> 8),
                                             static_cast<std::uint8_t>(part.size())};
    buffer.append(length);
    buffer.append(part);
}

}  // namespace velmora::cp_client
