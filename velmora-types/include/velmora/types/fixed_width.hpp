#pragma once
// The unsigned integer widths of the compact record encoding: u8, u16, u32, u64 and u128.
// u128 is the compiler's 128-bit type, which strict C++ does not count as std::integral,
// hence the explicit list.

#include <concepts>
#include <cstdint>

namespace velmora {

__extension__ typedef unsigned __int128 u128;

template <class T>
concept FixedWidthUnsigned = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, u128>;

}  // namespace velmora
