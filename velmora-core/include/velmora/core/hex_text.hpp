#pragma once
// Lower-case hexadecimal text of raw identifier bytes, two characters per byte: a chunk id
// (Hash) gives 64 characters, a DiskId 32. This is the form used in cache and folder names.

#include <cstdint>
#include <span>
#include <string>

namespace velmora::core {

[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace velmora::core
