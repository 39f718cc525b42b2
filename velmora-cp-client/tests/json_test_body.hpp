#pragma once
// A JSON text written in a test, seen as the body bytes the readers take.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::cp_client {

inline std::span<const std::uint8_t> body_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `count` arrays, one inside the other.
inline std::string nested_arrays(std::size_t count) {
    return std::string(count, '[') + std::string(count, ']');
}

}  // namespace velmora::cp_client
