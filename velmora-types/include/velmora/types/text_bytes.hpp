#pragma once
// The bytes of a text as they stand (UTF-8 in this code base), for the calls that take bytes.

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora {

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmora
