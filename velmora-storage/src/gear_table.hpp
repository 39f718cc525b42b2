#pragma once
// The chunker's gear tables: kGear[i] is the first 8 bytes, big-endian, of the MD5 digest of 64
// bytes that all equal i; kGearLs[i] is kGear[i] shifted left by one bit.

#include <array>
#include <cstdint>

namespace velmora::storage {

extern const std::array<std::uint64_t, 256> kGear;
extern const std::array<std::uint64_t, 256> kGearLs;

}  // namespace velmora::storage
